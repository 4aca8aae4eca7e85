// Draws a `KeyframeScene` with PixiJS (WebGL), bottom to top: background and header band, the rows
// (strips, colour stops, curves, diamonds) clipped below the header, the tick labels, the hover line
// and the playhead (an element over the canvas, so moving it draws no frame). Each row is one
// Graphics redrawn only when its key changes, so a drag redraws one row. Frames are drawn on
// demand, at most one per animation frame.
import type { BitmapText, Container, Graphics, Sprite, Texture } from 'pixi.js';
import { KF_DIAMOND, KF_DIAMOND_HOVER, KF_HEADER, type KeyframeScene, type SceneRow } from '../../../lib/model/keyframe-rows';
import { TEXT_FONT } from '../../../lib/model/timeline/constants';
import { mergeTheme, type TimelineTheme } from '../../../lib/model/timeline/theme';
import { PixiSurface } from '../timeline/pixi-app';
import { PlayheadOverlay } from '../timeline/playhead-overlay';

interface RowShape {
  /** The row drawn once into a texture of its own; redrawn rows refresh it. */
  box: Container;
  g: Graphics;
  /** The diamonds: one sprite each of a pre-drawn diamond texture. */
  diamonds: Container;
  sprites: Sprite[];
  key: string;
}

export class KeyframePanel extends PixiSurface {
  private background!: Graphics;
  private rowsLayer!: Container;
  private rowsMask!: Graphics;
  private headerLayer!: Container;
  private ticks!: Graphics;
  private hover!: Graphics;
  private readonly playhead = new PlayheadOverlay({ lineWidth: 1, headHalfWidth: 5, headHeight: 7 }, 'keyframe-playhead');
  private emptyText!: BitmapText;
  private labels: BitmapText[] = [];
  private rows = new Map<string, RowShape>();
  private scene: KeyframeScene | null = null;
  private hovered: { row: string; index: number } | null = null;
  private hoverX: number | null = null;
  private diamondTextures: { normal: Texture; hovered: Texture } | null = null;

  async mount(container: HTMLElement): Promise<void> {
    const started = await this.start(container);
    if (!started) return;
    const { pixi, app } = started;
    this.background = new pixi.Graphics();
    this.rowsLayer = new pixi.Container();
    this.rowsMask = new pixi.Graphics();
    this.rowsLayer.mask = this.rowsMask;
    this.headerLayer = new pixi.Container();
    this.ticks = new pixi.Graphics();
    this.hover = new pixi.Graphics();
    this.emptyText = new pixi.BitmapText({ text: '', style: { fontFamily: TEXT_FONT, fontSize: 12, fill: 0xffffff } });
    app.stage.addChild(this.background, this.ticks, this.rowsLayer, this.rowsMask, this.headerLayer, this.hover, this.emptyText);
    this.makeDiamondTextures();
    container.appendChild(app.canvas);
    this.playhead.attach(container);
    this.requestFrame();
  }

  destroy(): void {
    this.stopDrawing();
    this.playhead.remove();
    try {
      this.app?.destroy(true, { children: true });
    } catch (error) {
      console.warn('[timeline] KeyframePanel destroy:', error);
    }
    this.app = null;
    this.rows.clear();
    this.diamondTextures = null;
  }

  resize(width: number, height: number): void {
    if (!this.app) return;
    this.app.renderer.resize(Math.max(1, Math.floor(width)), Math.max(1, Math.floor(height)));
    this.drawNow();
  }

  setTheme(theme?: Partial<TimelineTheme> | null): void {
    this.theme = mergeTheme(theme);
    if (this.app) this.app.renderer.background.color = this.theme.background;
    for (const shape of this.rows.values()) shape.key = '';
    if (this.app) this.makeDiamondTextures();
    if (this.scene) this.render(this.scene);
  }

  render(scene: KeyframeScene, hovered: { row: string; index: number } | null = this.hovered): void {
    this.scene = scene;
    this.hovered = hovered;
    if (!this.app || !this.pixi) return;
    const t = this.theme;
    this.background.clear().rect(0, 0, scene.width, scene.height).fill(t.background).rect(0, 0, scene.width, KF_HEADER).fill(t.ruler);
    this.rowsMask.clear().rect(0, KF_HEADER, scene.width, Math.max(0, scene.height - KF_HEADER)).fill(0xffffff);

    this.emptyText.visible = scene.empty !== null;
    if (scene.empty !== null) {
      this.emptyText.text = scene.empty;
      this.emptyText.tint = t.textMuted;
      this.emptyText.x = 12;
      this.emptyText.y = KF_HEADER + 12;
    }

    // Ticks: grid lines from the header down, labels in the header band.
    this.ticks.clear();
    for (const tick of scene.ticks) this.ticks.moveTo(Math.round(tick.x) + 0.5, KF_HEADER).lineTo(Math.round(tick.x) + 0.5, scene.height);
    if (scene.ticks.length > 0) this.ticks.stroke({ width: 1, color: t.gridLine });
    scene.ticks.forEach((tick, i) => {
      let label = this.labels[i];
      if (!label) {
        label = new this.pixi!.BitmapText({ text: tick.label, style: { fontFamily: TEXT_FONT, fontSize: 10, fill: 0xffffff } });
        this.labels.push(label);
        this.headerLayer.addChild(label);
      }
      if (label.text !== tick.label) label.text = tick.label;
      label.x = Math.round(tick.x + 3);
      label.y = 4;
      label.tint = t.textMuted;
      label.visible = true;
    });
    for (let i = scene.ticks.length; i < this.labels.length; i++) this.labels[i]!.visible = false;

    // Rows.
    const seen = new Set<string>();
    for (const row of scene.rows) {
      seen.add(row.id);
      let shape = this.rows.get(row.id);
      if (!shape) {
        shape = { box: new this.pixi.Container(), g: new this.pixi.Graphics(), diamonds: new this.pixi.Container(), sprites: [], key: '' };
        shape.box.addChild(shape.g, shape.diamonds);
        this.rows.set(row.id, shape);
        this.rowsLayer.addChild(shape.box);
        shape.box.cacheAsTexture({ antialias: true });
      }
      const hoveredIndex = hovered && hovered.row === row.id ? hovered.index : -1;
      const key = `${row.key}|${hoveredIndex}`;
      if (shape.key !== key) {
        this.drawRow(shape, row, hoveredIndex);
        shape.key = key;
        shape.box.updateCacheTexture();
      }
      shape.box.visible = true;
    }
    for (const [id, shape] of this.rows) if (!seen.has(id)) shape.box.visible = false;

    this.setPlayheadX(scene.playheadX);
    this.drawHover(this.hoverX, scene.height);
    this.requestFrame();
  }

  setHover(x: number | null): void {
    if (x === this.hoverX) return;
    this.hoverX = x;
    if (this.scene) this.drawHover(x, this.scene.height);
    this.requestFrame();
  }

  private drawRow(shape: RowShape, row: SceneRow, hoveredIndex: number): void {
    const t = this.theme;
    const g = shape.g;
    g.clear();
    g.rect(row.rect.x, row.rect.y, row.rect.width, row.rect.height).fill({ color: t.kfStrip, alpha: 0.4 });
    g.moveTo(row.rect.x, row.rect.y + row.rect.height - 0.5).lineTo(row.rect.x + row.rect.width, row.rect.y + row.rect.height - 0.5).stroke({ width: 1, color: t.trackLine });
    for (let i = 0; i < row.stops.length; i++) {
      const stop = row.stops[i]!;
      const next = row.stops[i + 1]?.x ?? stop.x + 3;
      g.rect(stop.x, row.plot.y, next - stop.x + 1, row.plot.height).fill(stop.color);
    }
    if (row.curve.length > 1) {
      g.moveTo(row.curve[0]!.x, row.curve[0]!.y);
      for (let i = 1; i < row.curve.length; i++) g.lineTo(row.curve[i]!.x, row.curve[i]!.y);
      g.stroke({ width: 1.5, color: t.kfCurve });
    }
    const textures = this.diamondTextures!;
    let used = 0;
    for (const diamond of row.diamonds) {
      // Diamonds far outside the canvas are not drawn.
      if (diamond.x < -KF_DIAMOND_HOVER || diamond.x > row.rect.width + KF_DIAMOND_HOVER) continue;
      let sprite = shape.sprites[used];
      if (!sprite) {
        sprite = new this.pixi!.Sprite(textures.normal);
        sprite.anchor.set(0.5);
        shape.sprites.push(sprite);
        shape.diamonds.addChild(sprite);
      }
      used++;
      sprite.texture = diamond.index === hoveredIndex ? textures.hovered : textures.normal;
      sprite.x = diamond.x;
      sprite.y = diamond.y;
      sprite.visible = true;
    }
    for (let i = used; i < shape.sprites.length; i++) shape.sprites[i]!.visible = false;
  }

  /** The two diamonds (size 6 and, hovered, 9), filled and outlined in the theme's colours. */
  private makeDiamondTextures(): void {
    const app = this.app!;
    const pixi = this.pixi!;
    const make = (size: number, outline: number) => {
      const pad = 2;
      const c = size + pad;
      const shape = new pixi.Graphics()
        .poly([c, c - size, c + size, c, c, c + size, c - size, c])
        .fill(this.theme.kfPoint)
        .stroke({ width: outline, color: this.theme.background });
      shape.rect(0, 0, 2 * c, 2 * c).fill({ color: 0, alpha: 0 });
      const texture = app.renderer.generateTexture({ target: shape, resolution: Math.max(2, app.renderer.resolution), antialias: true });
      shape.destroy();
      return texture;
    };
    const old = this.diamondTextures;
    this.diamondTextures = { normal: make(KF_DIAMOND, 1), hovered: make(KF_DIAMOND_HOVER, 1.5) };
    if (old) {
      for (const shape of this.rows.values()) for (const sprite of shape.sprites) sprite.texture = this.diamondTextures.normal;
      old.normal.destroy(true);
      old.hovered.destroy(true);
    }
  }

  /** Moves only the playhead (x on the canvas, or null to hide it); no frame is drawn. */
  setPlayheadX(x: number | null): void {
    this.playhead.setColor(this.theme.playhead);
    this.playhead.moveTo(x === null ? null : Math.round(x) + 0.5);
  }

  private drawHover(x: number | null, height: number): void {
    this.hover.clear();
    if (x === null) return;
    const px = Math.round(x) + 0.5;
    this.hover.moveTo(px, 0).lineTo(px, height).stroke({ width: 1, color: this.theme.textMuted, alpha: 0.55 });
  }
}
