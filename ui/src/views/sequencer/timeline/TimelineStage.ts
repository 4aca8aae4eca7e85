// Draws a `TimelineScene` with PixiJS (WebGL): eight layers from the background to the overlay,
// pooled text labels, and overlay setters that redraw only their own shape. The playhead is an
// element over the canvas, so a playhead move draws no frame. Frames are drawn on demand, at most
// one per animation frame.
import type { BitmapText, Container, Graphics, NineSliceSprite, Sprite, Texture } from 'pixi.js';
import { TEXT_FONT } from '../../../lib/model/timeline/constants';
import { mergeTheme, type TimelineTheme } from '../../../lib/model/timeline/theme';
import type { FadeHandle, GhostBox, Rect, ResizeHandle, TimelineScene } from '../../../lib/model/timeline/types';
import { PixiSurface, type Pixi } from './pixi-app';
import { PlayheadOverlay } from './playhead-overlay';
import { labelSpan } from './segment-label';

const LAYERS = ['background', 'lanes', 'grid', 'segments', 'crossfades', 'ruler', 'markers', 'overlay'] as const;
type LayerName = (typeof LAYERS)[number];

class TextPool {
  private items: BitmapText[] = [];
  /** Items by the text they showed in the last pass, so scrolling labels keep their layout. */
  private byText = new Map<string, BitmapText[]>();
  private taken = new Set<BitmapText>();
  constructor(
    private readonly pixi: Pixi,
    private readonly parent: Container,
    private readonly size: number,
  ) {}

  begin(): void {
    this.byText.clear();
    for (const item of this.items) {
      const list = this.byText.get(item.text);
      if (list) list.push(item);
      else this.byText.set(item.text, [item]);
    }
    this.taken.clear();
  }

  take(text: string, x: number, y: number, color: string, alpha = 1): BitmapText {
    let item = this.byText.get(text)?.pop();
    if (!item) {
      // Any item not used yet in this pass: the pool never grows beyond the most labels of a pass.
      item = this.items.find((candidate) => !this.taken.has(candidate));
      if (item) {
        const list = this.byText.get(item.text);
        if (list) list.splice(list.indexOf(item), 1);
      }
    }
    if (!item) {
      item = new this.pixi.BitmapText({ text, style: { fontFamily: TEXT_FONT, fontSize: this.size, fill: 0xffffff } });
      this.items.push(item);
      this.parent.addChild(item);
    }
    this.taken.add(item);
    if (item.text !== text) item.text = text;
    item.x = Math.round(x);
    item.y = Math.round(y);
    item.tint = color;
    item.alpha = alpha;
    item.visible = true;
    return item;
  }

  /** Hides what this pass did not use. */
  end(): void {
    for (const item of this.items) if (!this.taken.has(item)) item.visible = false;
  }
}

/** Hands out the items of one drawing pass, making new ones on demand; `end` hides the unused rest. */
class Pool<T extends { visible: boolean }> {
  private items: T[] = [];
  private used = 0;
  constructor(private readonly make: () => T) {}
  begin(): void {
    this.used = 0;
  }
  next(): T {
    let item = this.items[this.used];
    if (!item) {
      item = this.make();
      this.items.push(item);
    }
    this.used++;
    item.visible = true;
    return item;
  }
  end(): void {
    for (let i = this.used; i < this.items.length; i++) this.items[i]!.visible = false;
  }
}

/**
 * Tinted white rectangles: plain quads (cheap to move and resize), or rounded ones from a
 * nine-slice texture so that corners never stretch (at least 1 px each way).
 */
class RectPool {
  private readonly pool: Pool<Sprite | NineSliceSprite>;
  constructor(
    make: () => Sprite | NineSliceSprite,
    parent: Container,
    private readonly minSize = 0,
  ) {
    this.pool = new Pool(() => parent.addChild(make()));
  }
  begin(): void {
    this.pool.begin();
  }
  take(x: number, y: number, width: number, height: number, color: string, alpha = 1): void {
    const item = this.pool.next();
    item.x = x;
    item.y = y;
    item.width = Math.max(this.minSize, width);
    item.height = Math.max(this.minSize, height);
    item.tint = color;
    item.alpha = alpha;
  }
  end(): void {
    this.pool.end();
  }
}

/** Shapes that need real geometry (fade curves, triangles); redrawn only when their key changes. */
class ShapePool {
  private readonly pool: Pool<Graphics>;
  private keys = new WeakMap<Graphics, string>();
  constructor(pixi: Pixi, parent: Container) {
    this.pool = new Pool(() => parent.addChild(new pixi.Graphics()));
  }
  begin(): void {
    this.pool.begin();
  }
  take(key: string, x: number, y: number, draw: (g: Graphics) => void): Graphics {
    const g = this.pool.next();
    if (this.keys.get(g) !== key) {
      g.clear();
      draw(g);
      this.keys.set(g, key);
    }
    g.x = x;
    g.y = y;
    return g;
  }
  /** Forgets the drawn keys (after a theme change). */
  invalidate(): void {
    this.keys = new WeakMap();
  }
  end(): void {
    this.pool.end();
  }
}

/** Cuts a label to about the room it has (the stage draws no masks). */
function fitLabel(label: string, room: number, charPx: number): string {
  const chars = Math.floor(room / charPx);
  if (chars <= 0) return '';
  return label.length <= chars ? label : `${label.slice(0, Math.max(1, chars - 1))}…`;
}

export class TimelineStage extends PixiSurface {
  private layers = {} as Record<LayerName, Container>;
  private g = {} as Record<
    'crossfades' | 'ghost' | 'handles' | 'divider' | 'marquee' | 'guides' | 'hover' | 'markerLabel',
    Graphics
  >;
  private segmentText!: TextPool;
  private tickText!: TextPool;
  private markerText!: TextPool;
  private quads = {} as Record<'background' | 'lanes' | 'grid' | 'crossfades' | 'ruler' | 'markers', RectPool>;
  private segmentFills!: RectPool;
  private segmentOutlines!: RectPool;
  private fadeShapes!: ShapePool;
  private markerShapes!: ShapePool;
  private textures: Texture[] = [];
  private scene: TimelineScene | null = null;
  private readonly playhead = new PlayheadOverlay({ lineWidth: 2, headHalfWidth: 5, headHeight: 8 }, 'timeline-playhead');
  private resizeListeners = new Set<() => void>();

  // Overlay state, kept so a theme change can redraw it.
  private ghost: GhostBox[] = [];
  private resizeHandles: ResizeHandle[] = [];
  private fadeHandles: FadeHandle[] = [];
  private divider: number | null = null;
  private marquee: Rect | null = null;
  private guides: number[] = [];
  private hoverX: number | null = null;
  private markerLabel: { x: number; text: string } | null = null;
  private playheadX: number | null = null;

  /** Starts the renderer sized to the container, at the device pixel ratio, and appends its canvas. */
  async mount(container: HTMLElement): Promise<void> {
    const started = await this.start(container);
    if (!started) return;
    const { pixi, app } = started;
    for (const name of LAYERS) {
      const layer = new pixi.Container();
      this.layers[name] = layer;
      app.stage.addChild(layer);
    }
    const graphics = (layer: LayerName) => {
      const g = new pixi.Graphics();
      this.layers[layer].addChild(g);
      return g;
    };
    const resolution = app.renderer.resolution;
    // White shapes, tinted per use: a rounded fill and a rounded 2-px outline of radius 4.
    const roundTexture = (stroke: boolean) => {
      const shape = new pixi.Graphics().roundRect(0, 0, 16, 16, 4);
      if (stroke) shape.stroke({ width: 2, color: 0xffffff, alignment: 1 });
      else shape.fill(0xffffff);
      const texture = app.renderer.generateTexture({ target: shape, resolution: Math.max(2, resolution), antialias: true });
      shape.destroy();
      this.textures.push(texture);
      return texture;
    };
    const fill = roundTexture(false);
    const ring = roundTexture(true);
    const nine = (texture: Texture) => () => new pixi.NineSliceSprite({ texture, leftWidth: 6, rightWidth: 6, topHeight: 6, bottomHeight: 6 });
    const quad = () => new pixi.Sprite(pixi.Texture.WHITE);
    this.quads.background = new RectPool(quad, this.layers.background);
    this.quads.lanes = new RectPool(quad, this.layers.lanes);
    this.quads.grid = new RectPool(quad, this.layers.grid);
    this.segmentFills = new RectPool(nine(fill), this.layers.segments, 1);
    this.fadeShapes = new ShapePool(pixi, this.layers.segments);
    this.segmentOutlines = new RectPool(nine(ring), this.layers.segments, 1);
    this.segmentText = new TextPool(pixi, this.layers.segments, 11);
    this.quads.crossfades = new RectPool(quad, this.layers.crossfades);
    this.g.crossfades = graphics('crossfades');
    this.quads.ruler = new RectPool(quad, this.layers.ruler);
    this.tickText = new TextPool(pixi, this.layers.ruler, 10);
    this.quads.markers = new RectPool(quad, this.layers.markers);
    this.markerShapes = new ShapePool(pixi, this.layers.markers);
    this.g.ghost = graphics('overlay');
    this.g.handles = graphics('overlay');
    this.g.divider = graphics('overlay');
    this.g.marquee = graphics('overlay');
    this.g.guides = graphics('overlay');
    this.g.hover = graphics('overlay');
    this.g.markerLabel = graphics('overlay');
    this.markerText = new TextPool(pixi, this.layers.overlay, 10);
    app.renderer.on('resize', () => {
      for (const listener of this.resizeListeners) listener();
    });
    container.appendChild(app.canvas);
    this.playhead.attach(container);
  }

  onResize(listener: () => void): () => void {
    this.resizeListeners.add(listener);
    return () => this.resizeListeners.delete(listener);
  }

  get width(): number {
    return this.app?.screen.width ?? 0;
  }
  /** The height the lane shows when the canvas is taller (see `resize`); null: the canvas's own. */
  private shownHeight: number | null = null;

  get height(): number {
    return this.shownHeight ?? this.app?.screen.height ?? 0;
  }

  /**
   * Sizes the canvas to the lane. When the lane only gets shorter, down to half the canvas (the
   * soundtrack's lane or a notice comes above it), the canvas keeps its pixels and the lane cuts
   * off the rest: setting a WebGL canvas's size reallocates its drawing buffer, on a software
   * rasteriser the longest step of that frame. Any other change sizes it anew.
   */
  resize(width: number, height: number): void {
    if (!this.app) return;
    const w = Math.max(1, Math.floor(width));
    const h = Math.max(1, Math.floor(height));
    const canvas = this.app.screen;
    if (w === canvas.width && h < canvas.height && h * 2 >= canvas.height) {
      if (this.shownHeight === h) return;
      this.shownHeight = h;
      for (const listener of this.resizeListeners) listener();
      return;
    }
    this.shownHeight = null;
    this.app.renderer.resize(w, h);
  }

  /** Draws now (after a resize, so the canvas never shows a stretched frame). */
  present(): void {
    this.drawNow();
  }

  render(scene: TimelineScene): void {
    this.scene = scene;
    if (!this.app) return;
    this.drawScene(scene);
    this.playheadX = scene.playhead.visible ? scene.playhead.x : null;
    this.drawPlayhead();
    this.requestFrame();
  }

  private drawScene(scene: TimelineScene): void {
    const t = this.theme;
    const { width, height, rulerHeight, markerHeight } = scene;
    const q = this.quads;
    for (const pool of Object.values(q)) pool.begin();

    q.background.take(0, 0, width, height, t.background);

    for (const track of scene.tracks) {
      if (track.y + track.height < rulerHeight || track.y > height) continue;
      q.lanes.take(0, track.y, width, track.height, track.color, 0.06);
      q.lanes.take(0, track.y + track.height - 1, width, 1, t.trackLine);
    }

    for (const tick of scene.ticks) {
      if (tick.x < -1 || tick.x > width + 1) continue;
      q.grid.take(Math.round(tick.x), rulerHeight, 1, height - rulerHeight, tick.major ? t.gridLineMajor : t.gridLine);
    }

    this.segmentFills.begin();
    this.segmentOutlines.begin();
    this.fadeShapes.begin();
    this.segmentText.begin();
    for (const s of scene.segments) {
      if (s.y + s.height < rulerHeight || s.y > height || s.x > width || s.x + s.width < 0) continue;
      const y = s.y + 2;
      const h = s.height - 4;
      this.segmentFills.take(s.x, y, s.width, h, s.color, s.fillAlpha);
      for (const curve of [s.fadeInCurve, s.fadeOutCurve]) {
        if (curve.length < 2) continue;
        // Drawn relative to the curve's first point at a whole-pixel width and stretched to the
        // exact one, so a pan only moves the shape and a zoom redraws it once per pixel of width.
        const first = curve[0]!;
        const last = curve[curve.length - 1]!;
        const exact = last.x - first.x;
        const drawn = Math.max(1, Math.round(exact));
        const key = `${drawn}|${h}|${(curve[3]!.y - y).toFixed(1)}|${(curve[7]!.y - y).toFixed(1)}|${(curve[11]!.y - y).toFixed(1)}`;
        const shape = this.fadeShapes.take(key, first.x, y, (g) => {
          const sx = drawn / (exact || 1);
          const area: number[] = [0, 0];
          for (const p of curve) area.push((p.x - first.x) * sx, p.y - y);
          area.push(drawn, 0);
          g.poly(area).fill({ color: t.background, alpha: 0.45 });
          g.moveTo(0, first.y - y);
          for (let i = 1; i < curve.length; i++) g.lineTo((curve[i]!.x - first.x) * sx, curve[i]!.y - y);
          g.stroke({ width: 1, color: t.text, alpha: 0.8 });
        });
        shape.scale.x = exact / drawn;
      }
      if (s.selected) this.segmentOutlines.take(s.x, y, s.width, h, t.selectionStroke);
      if (s.width > 24 && s.label) {
        const span = labelSpan(s, scene.crossfades);
        const text = fitLabel(s.label, span.right - span.left - 12, 6.2);
        if (text) this.segmentText.take(text, span.left + 6, s.y + 6, t.text, s.dimmed ? 0.5 : 1);
      }
    }
    this.segmentFills.end();
    this.segmentOutlines.end();
    this.fadeShapes.end();
    this.segmentText.end();

    const cross = this.g.crossfades;
    cross.clear();
    for (const box of scene.crossfades) {
      const y0 = box.y + 2;
      const y1 = box.y + box.height - 2;
      q.crossfades.take(box.x, y0, box.width, y1 - y0, t.selectionStroke, 0.1);
      cross.moveTo(box.x, y0).lineTo(box.x + box.width, y1).moveTo(box.x, y1).lineTo(box.x + box.width, y0);
    }
    if (scene.crossfades.length > 0) cross.stroke({ width: 1, color: t.text, alpha: 0.85 });

    q.ruler.take(0, 0, width, rulerHeight, t.ruler);
    q.ruler.take(0, markerHeight, width, rulerHeight - markerHeight, t.rulerBand);
    this.tickText.begin();
    for (const tick of scene.ticks) {
      if (tick.x < -80 || tick.x > width + 1) continue;
      q.ruler.take(Math.round(tick.x), markerHeight, 1, rulerHeight - markerHeight, t.gridLineMajor);
      if (tick.label) this.tickText.take(tick.label, tick.x + 3, 20, t.textMuted);
    }
    this.tickText.end();

    this.markerShapes.begin();
    for (const marker of scene.markers) {
      // The selected marker: a 3-px pole in the selection colour and a ring round its pennant, the
      // way a selected segment gets its stroke.
      if (marker.selected) {
        q.markers.take(Math.round(marker.x) - 1, 0, 3, height, t.selectionStroke, 1);
        const ring = this.markerShapes.take(`pennant-ring|${markerHeight}`, marker.x, 0, (g) =>
          g.poly([0, 6, 9, (8 + markerHeight) / 2, 0, markerHeight + 2]).fill(0xffffff),
        );
        ring.tint = t.selectionStroke;
      } else {
        q.markers.take(Math.round(marker.x), 0, 1, height, marker.color, 0.6);
      }
      // A pennant right of the pole and below the playhead's 8-px head, so that a marker set at the
      // playhead shows beside it; 6 px wide, within the marker's hit distance.
      const shape = this.markerShapes.take(`pennant|${markerHeight}`, marker.x, 0, (g) =>
        g.poly([1, 8, 7, (8 + markerHeight) / 2, 1, markerHeight]).fill(0xffffff),
      );
      shape.tint = marker.color;
    }
    this.markerShapes.end();
    for (const pool of Object.values(q)) pool.end();
  }

  private drawPlayhead(): void {
    this.playhead.setColor(this.theme.playhead);
    this.playhead.moveTo(this.playheadX);
  }

  setPlayheadX(x: number | null): void {
    const width = this.scene?.width ?? this.width;
    this.playheadX = x !== null && x >= 0 && x <= width ? x : null;
    if (this.app) this.drawPlayhead();
  }

  setGhost(boxes: GhostBox[]): void {
    this.ghost = boxes;
    this.drawGhost();
  }
  private drawGhost(): void {
    const g = this.g.ghost;
    if (!g) return;
    const t = this.theme;
    g.clear();
    for (const box of this.ghost) {
      const y = box.y + 2;
      const h = box.height - 4;
      if (box.invalid) g.roundRect(box.x, y, box.width, h, 4).fill({ color: t.playhead, alpha: 0.28 }).stroke({ width: 2, color: t.playhead });
      else g.roundRect(box.x, y, box.width, h, 4).fill({ color: box.color, alpha: 0.35 }).stroke({ width: 1, color: t.selectionStroke, alpha: 0.85 });
    }
    this.requestFrame();
  }

  setResizeHandles(handles: ResizeHandle[]): void {
    this.resizeHandles = handles;
    this.drawHandles();
  }
  setFadeHandles(handles: FadeHandle[]): void {
    this.fadeHandles = handles;
    this.drawHandles();
  }
  private drawHandles(): void {
    const g = this.g.handles;
    if (!g) return;
    const t = this.theme;
    g.clear();
    for (const handle of this.resizeHandles) {
      g.roundRect(handle.x - 1.5, handle.y + 4, 3, handle.height - 8, 1.5).fill({ color: t.selectionStroke, alpha: handle.active ? 0.95 : 0.4 });
    }
    for (const handle of this.fadeHandles) {
      g.circle(handle.x, handle.y + 4, handle.active ? 4.5 : 3.5)
        .fill({ color: t.selectionStroke, alpha: handle.active ? 1 : 0.7 })
        .stroke({ width: 1, color: t.background });
    }
    this.requestFrame();
  }

  setTrackDivider(y: number | null): void {
    this.divider = y;
    this.drawDivider();
  }
  private drawDivider(): void {
    const g = this.g.divider;
    if (!g) return;
    g.clear();
    if (this.divider !== null) {
      const width = this.scene?.width ?? this.width;
      const y = this.divider;
      g.rect(0, y - 1, width, 2).fill({ color: this.theme.selectionStroke, alpha: 0.9 });
      g.roundRect(width / 2 - 16, y - 2.5, 32, 5, 2.5).fill({ color: this.theme.selectionStroke, alpha: 0.9 });
    }
    this.requestFrame();
  }

  setMarquee(rect: Rect | null): void {
    this.marquee = rect;
    this.drawMarquee();
  }
  private drawMarquee(): void {
    const g = this.g.marquee;
    if (!g) return;
    g.clear();
    const r = this.marquee;
    if (r) g.rect(r.x, r.y, r.width, r.height).fill({ color: this.theme.selectionStroke, alpha: 0.12 }).stroke({ width: 1, color: this.theme.selectionStroke, alpha: 0.8 });
    this.requestFrame();
  }

  setGuides(xs: number[]): void {
    this.guides = xs;
    this.drawGuides();
  }
  private drawGuides(): void {
    const g = this.g.guides;
    if (!g) return;
    g.clear();
    const height = this.scene?.height ?? this.height;
    for (const x of this.guides) g.rect(Math.round(x), 0, 1, height).fill({ color: this.theme.guide, alpha: 0.9 });
    this.requestFrame();
  }

  setHoverLine(x: number | null): void {
    if (x === this.hoverX) return;
    this.hoverX = x;
    this.drawHover();
  }
  private drawHover(): void {
    const g = this.g.hover;
    if (!g) return;
    const height = this.scene?.height ?? this.height;
    if (this.hoverX === null) {
      g.visible = false;
    } else {
      g.clear().rect(0, 0, 1, height).fill({ color: this.theme.textMuted, alpha: 0.55 });
      g.x = Math.round(this.hoverX);
      g.visible = true;
    }
    this.requestFrame();
  }

  setMarkerLabel(x: number | null, text = ''): void {
    this.markerLabel = x === null ? null : { x, text };
    this.drawMarkerLabel();
  }
  private drawMarkerLabel(): void {
    const g = this.g.markerLabel;
    if (!g) return;
    g.clear();
    this.markerText.begin();
    if (this.markerLabel) {
      const width = this.scene?.width ?? this.width;
      const text = this.markerText.take(this.markerLabel.text || ' ', 0, 0, this.theme.text);
      const boxWidth = text.width + 8;
      let left = this.markerLabel.x + 6;
      if (left + boxWidth > width) left = this.markerLabel.x - 6 - boxWidth;
      g.roundRect(left, 19, boxWidth, 15, 3)
        .fill({ color: this.theme.background, alpha: 0.9 })
        .stroke({ width: 1, color: this.theme.textMuted, alpha: 0.5 });
      text.x = Math.round(left + 4);
      text.y = 21;
    }
    this.markerText.end();
    this.requestFrame();
  }

  setTheme(theme: Partial<TimelineTheme> | null | undefined): void {
    this.theme = mergeTheme(theme);
    if (!this.app) return;
    this.app.renderer.background.color = this.theme.background;
    this.fadeShapes.invalidate();
    if (this.scene) this.drawScene(this.scene);
    this.drawPlayhead();
    this.drawGhost();
    this.drawHandles();
    this.drawDivider();
    this.drawMarquee();
    this.drawGuides();
    this.drawHover();
    this.drawMarkerLabel();
    this.requestFrame();
  }

  getTheme(): TimelineTheme {
    return { ...this.theme };
  }

  destroy(): void {
    this.stopDrawing();
    this.playhead.remove();
    this.resizeListeners.clear();
    const app = this.app;
    this.app = null;
    if (!app) return;
    try {
      app.canvas.remove();
      app.destroy(true, { children: true });
      for (const texture of this.textures) texture.destroy(true);
    } catch (error) {
      console.warn('[timeline] TimelineStage destroy:', error);
    }
  }
}
