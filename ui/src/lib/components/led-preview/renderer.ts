// Draws one picture of the LED preview on a 2D canvas. Grid, origin, layout bounds, frames and
// labels sit in two cached layers, rebuilt only when their key changes; a new frame of pixels
// repaints the fixture bodies and LEDs between them. LED maps and per-fixture images are cached and
// pruned when the set of placed fixtures changes.
import {
  averageColor,
  barRanges,
  boundsOf,
  cellSize,
  geometryKey,
  ledCellMap,
  ledDrawing,
  ledsWithData,
  originOf,
  pixelBox,
  sampleStep,
  turnCell,
  type PlacedFixture,
  type View,
} from './geometry';

export type Ctx = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;
export interface Surface {
  width: number;
  height: number;
  getContext(kind: '2d'): Ctx | null;
}
export type SurfaceFactory = (width: number, height: number) => Surface;

export const SELECTED_COLOR = '#3b82f6';
export const DARK_FALLBACK = '#16161c';
export const LIGHT_FALLBACK = '#f4f4f6';

export interface Scene {
  placed: PlacedFixture[];
  view: View;
  ratio: number;
  themeId: string;
  dark: boolean;
  polsterung: number;
  selected: ReadonlySet<string>;
  hovered: string | null;
  pixel: Uint8Array;
  /** The background colour; read only when the layers are rebuilt. */
  background: () => string;
}

interface FixtureImage {
  surface: Surface;
  ctx: Ctx;
  data: ImageData;
  W: number;
  H: number;
}

const ink = (dark: boolean, alpha: number) => (dark ? `rgba(255,255,255,${alpha})` : `rgba(0,0,0,${alpha})`);
export const cornerRadius = (cell: number) => Math.min(6, cell * 0.2);

export function staticKey(scene: Scene): string {
  const { view } = scene;
  const parts: (string | number)[] = [
    view.width,
    view.height,
    scene.ratio,
    view.zoom,
    view.panX,
    view.panY,
    scene.themeId,
    scene.polsterung,
    [...scene.selected].join(','),
    scene.hovered ?? '',
  ];
  for (const entry of scene.placed) {
    const { fixture, placement } = entry;
    parts.push([fixture.id, placement.x, placement.y, entry.rotation, fixture.name, fixture.led_count, fixture.matrix_breite ?? 0].join(':'));
  }
  return parts.join('|');
}

function roundedRect(ctx: Ctx, x: number, y: number, w: number, h: number, r: number): void {
  const radius = Math.max(0, Math.min(r, w / 2, h / 2));
  ctx.beginPath();
  ctx.moveTo(x + radius, y);
  ctx.arcTo(x + w, y, x + w, y + h, radius);
  ctx.arcTo(x + w, y + h, x, y + h, radius);
  ctx.arcTo(x, y + h, x, y, radius);
  ctx.arcTo(x, y, x + w, y, radius);
  ctx.closePath();
}

const visible = (box: { left: number; top: number; width: number; height: number }, view: View) =>
  !(box.left + box.width < 0 || box.top + box.height < 0 || box.left > view.width || box.top > view.height);

export class PreviewRenderer {
  /** How often the cached layers were rebuilt. */
  layer_builds = 0;
  private key: string | null = null;
  private backgroundColor = DARK_FALLBACK;
  private backgroundLayer: Surface | null = null;
  private overlayLayer: Surface | null = null;
  private readonly maps = new Map<string, Int32Array>();
  private readonly images = new Map<string, FixtureImage>();
  private placedIds = '';
  private readonly glows: GlowCache;

  constructor(private readonly makeSurface: SurfaceFactory) {
    this.glows = new GlowCache(makeSurface);
  }

  /** How often a blurred glow mask was built. */
  get glow_builds(): number {
    return this.glows.builds;
  }

  /** Draws `scene` into `ctx`, whose canvas is already round(view × ratio) large. */
  draw(ctx: Ctx, scene: Scene): void {
    const { view, ratio } = scene;
    const deviceWidth = Math.max(1, Math.round(view.width * ratio));
    const deviceHeight = Math.max(1, Math.round(view.height * ratio));
    this.prune(scene.placed);
    const key = staticKey(scene);
    if (key !== this.key || !this.backgroundLayer || !this.overlayLayer) {
      this.key = key;
      const read = scene.background().trim();
      this.backgroundColor = read !== '' ? read : scene.dark ? DARK_FALLBACK : LIGHT_FALLBACK;
      this.backgroundLayer = this.layer(this.backgroundLayer, deviceWidth, deviceHeight, (layer) => this.paintBackground(layer, scene));
      this.overlayLayer = this.layer(this.overlayLayer, deviceWidth, deviceHeight, (layer) => this.paintOverlay(layer, scene));
      this.layer_builds++;
    }

    ctx.setTransform(1, 0, 0, 1, 0, 0);
    if (scene.placed.length === 0) {
      ctx.fillStyle = this.backgroundColor;
      ctx.fillRect(0, 0, deviceWidth, deviceHeight);
      return;
    }
    ctx.clearRect(0, 0, deviceWidth, deviceHeight);
    ctx.drawImage(this.backgroundLayer as CanvasImageSource, 0, 0);
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    for (const entry of scene.placed) this.paintFixture(ctx, entry, scene);
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.drawImage(this.overlayLayer as CanvasImageSource, 0, 0);
  }

  private layer(existing: Surface | null, width: number, height: number, paint: (ctx: Ctx) => void): Surface {
    const surface = existing && existing.width === width && existing.height === height ? existing : this.makeSurface(width, height);
    const ctx = surface.getContext('2d');
    if (ctx) {
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, width, height);
      paint(ctx);
    }
    return surface;
  }

  private paintBackground(ctx: Ctx, scene: Scene): void {
    const { view, ratio, dark } = scene;
    ctx.fillStyle = this.backgroundColor;
    ctx.fillRect(0, 0, Math.round(view.width * ratio), Math.round(view.height * ratio));
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    const cell = cellSize(view.zoom);
    const origin = originOf(view);
    if (cell >= 6) {
      ctx.fillStyle = ink(dark, Math.min(0.14, ((cell - 7) / 80) * 0.12 + 0.03));
      const radius = Math.min(1.4, cell * 0.03);
      const firstX = Math.ceil(-origin.x / cell);
      const firstY = Math.ceil(-origin.y / cell);
      ctx.beginPath();
      for (let gy = firstY; origin.y + gy * cell <= view.height; gy++) {
        const y = Math.round(origin.y + gy * cell);
        for (let gx = firstX; origin.x + gx * cell <= view.width; gx++) {
          const x = Math.round(origin.x + gx * cell);
          ctx.moveTo(x + radius, y);
          ctx.arc(x, y, radius, 0, Math.PI * 2);
        }
      }
      ctx.fill();
    }
    const line = ink(dark, 0.1);
    ctx.strokeStyle = line;
    ctx.lineWidth = 1;
    const ox = Math.round(origin.x) + 0.5;
    const oy = Math.round(origin.y) + 0.5;
    ctx.beginPath();
    ctx.moveTo(ox - 9, oy);
    ctx.lineTo(ox + 9, oy);
    ctx.moveTo(ox, oy - 9);
    ctx.lineTo(ox, oy + 9);
    ctx.stroke();
    const bounds = boundsOf(scene.placed.map((entry) => entry.box));
    if (bounds) {
      const pad = scene.polsterung;
      const box = pixelBox(view, { x: bounds.minX - pad, y: bounds.minY - pad, w: bounds.maxX - bounds.minX + 2 * pad, h: bounds.maxY - bounds.minY + 2 * pad });
      ctx.setLineDash([4, 4]);
      ctx.strokeRect(Math.round(box.left) + 0.5, Math.round(box.top) + 0.5, Math.round(box.width), Math.round(box.height));
      ctx.setLineDash([]);
    }
  }

  private paintOverlay(ctx: Ctx, scene: Scene): void {
    const { view, ratio, dark } = scene;
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    const cell = cellSize(view.zoom);
    const radius = cornerRadius(cell);
    for (const entry of scene.placed) {
      const box = pixelBox(view, entry.box);
      if (!visible(box, view)) continue;
      const id = entry.fixture.id;
      if (scene.selected.has(id)) {
        ctx.strokeStyle = SELECTED_COLOR;
        ctx.lineWidth = 2;
      } else if (scene.hovered === id) {
        ctx.strokeStyle = dark ? 'rgba(255,255,255,0.45)' : 'rgba(0,0,0,0.4)';
        ctx.lineWidth = 1.5;
      } else {
        ctx.strokeStyle = ink(dark, 0.16);
        ctx.lineWidth = 1;
      }
      roundedRect(ctx, box.left + 0.5, box.top + 0.5, box.width - 1, box.height - 1, radius);
      ctx.stroke();
      if (cell >= 10 || box.width >= 48) {
        const size = Math.max(9, Math.min(12, Math.max(cell, box.width / 8) * 0.34));
        ctx.font = `${size}px system-ui, -apple-system, 'Segoe UI', sans-serif`;
        ctx.textBaseline = 'bottom';
        ctx.textAlign = 'left';
        ctx.fillStyle = dark ? 'rgba(255,255,255,0.7)' : 'rgba(0,0,0,0.68)';
        ctx.fillText(String(entry.fixture.name ?? ''), box.left + 3, box.top - 4);
        if (entry.rotation !== 0) {
          ctx.textAlign = 'right';
          ctx.fillStyle = SELECTED_COLOR;
          ctx.fillText(`${entry.rotation}°`, box.left + box.width, box.top - 4);
        }
      }
    }
  }

  private paintFixture(ctx: Ctx, entry: PlacedFixture, scene: Scene): void {
    const { view, pixel, dark } = scene;
    const box = pixelBox(view, entry.box);
    if (!visible(box, view)) return;
    const cell = cellSize(view.zoom);
    const fixture = entry.fixture;
    const offset = Math.max(0, fixture.pixel_offset ?? 0);
    const k = ledsWithData(fixture.led_count, pixel.length, offset);
    const [r, g, b] = averageColor(pixel, offset, 0, k, sampleStep(k));
    const brightness = (r + g + b) / 3;
    const body = { left: box.left + 1, top: box.top + 1, width: box.width - 2, height: box.height - 2 };
    const radius = cornerRadius(cell);
    if (brightness > 5) {
      const alpha = Math.min(0.5, brightness / 200);
      const blur = Math.min(24, brightness / 7);
      if (!this.glows.draw(ctx, body, radius, blur, [r, g, b], 0.55 * alpha, scene.ratio)) {
        // Too large for a cached glow: the canvas blurs the shadow itself.
        roundedRect(ctx, body.left, body.top, body.width, body.height, radius);
        ctx.save();
        ctx.fillStyle = `rgba(${r},${g},${b},${alpha})`;
        ctx.shadowColor = `rgba(${r},${g},${b},0.55)`;
        ctx.shadowBlur = blur;
        ctx.fill();
        ctx.restore();
      } else {
        roundedRect(ctx, body.left, body.top, body.width, body.height, radius);
        ctx.fillStyle = `rgba(${r},${g},${b},${alpha})`;
        ctx.fill();
      }
    } else {
      roundedRect(ctx, body.left, body.top, body.width, body.height, radius);
      ctx.fillStyle = ink(dark, dark ? 0.04 : 0.03);
      ctx.fill();
    }
    if (cell < 6 || k === 0) return;
    const drawing = ledDrawing(cell, fixture.led_count, entry.W, entry.H);
    if (drawing === 'dots') this.paintDots(ctx, entry, scene, box, cell, offset, k);
    else if (drawing === 'bars') this.paintBars(ctx, entry, pixel, box, offset, k);
    else this.paintImage(ctx, entry, pixel, box, cell, offset, k, scene.ratio);
  }

  private mapOf(entry: PlacedFixture): Int32Array {
    const key = geometryKey(entry.fixture);
    let map = this.maps.get(key);
    if (!map) {
      map = ledCellMap(entry.fixture);
      this.maps.set(key, map);
    }
    return map;
  }

  private paintDots(ctx: Ctx, entry: PlacedFixture, scene: Scene, box: { left: number; top: number }, cell: number, offset: number, k: number): void {
    const { view, pixel } = scene;
    const map = this.mapOf(entry);
    const { W, H, rotation } = entry;
    const radius = Math.min(cell * 0.3, 6);
    const dim = ink(scene.dark, 0.08);
    for (let i = 0; i < map.length; i++) {
      const index = map[i]!;
      const [c, r] = turnCell(index % W, Math.floor(index / W), W, H, rotation);
      const x = box.left + (c + 0.5) * cell;
      const y = box.top + (r + 0.5) * cell;
      if (x < -cell || y < -cell || x > view.width + cell || y > view.height + cell) continue;
      if (i < k) {
        const at = 3 * (offset + i);
        ctx.fillStyle = `rgb(${pixel[at]},${pixel[at + 1]},${pixel[at + 2]})`;
      } else {
        ctx.fillStyle = dim;
      }
      ctx.beginPath();
      ctx.arc(x, y, radius, 0, Math.PI * 2);
      ctx.fill();
    }
  }

  private paintBars(ctx: Ctx, entry: PlacedFixture, pixel: Uint8Array, box: { left: number; top: number; width: number; height: number }, offset: number, k: number): void {
    const inset = 3;
    const along = box.width >= box.height;
    const longer = along ? box.width : box.height;
    const ranges = barRanges(k, longer);
    const share = (longer - 2 * inset) / ranges.length;
    const across = (along ? box.height : box.width) - 2 * inset;
    if (across <= 0) return;
    ranges.forEach(([from, to], b) => {
      const [r, g, bl] = averageColor(pixel, offset, from, to, sampleStep(to - from));
      ctx.fillStyle = `rgb(${r},${g},${bl})`;
      const start = inset + b * share;
      const length = Math.max(1, share - 1);
      if (along) ctx.fillRect(box.left + start, box.top + inset, length, across);
      else ctx.fillRect(box.left + inset, box.top + start, across, length);
    });
  }

  private paintImage(
    ctx: Ctx,
    entry: PlacedFixture,
    pixel: Uint8Array,
    box: { left: number; top: number; width: number; height: number },
    cell: number,
    offset: number,
    k: number,
    ratio: number,
  ): void {
    const { W, H } = entry;
    if (W <= 0 || H <= 0) return;
    const image = this.imageOf(entry.fixture.id, W, H);
    if (!image) return;
    const data = image.data.data;
    data.fill(0);
    const map = this.mapOf(entry);
    const count = Math.min(k, map.length);
    for (let i = 0; i < count; i++) {
      const at = 4 * map[i]!;
      const from = 3 * (offset + i);
      data[at] = pixel[from]!;
      data[at + 1] = pixel[from + 1]!;
      data[at + 2] = pixel[from + 2]!;
      data[at + 3] = 255;
    }
    image.ctx.putImageData(image.data, 0, 0);
    const width = Math.max(1, W * cell - 2);
    const height = Math.max(1, H * cell - 2);
    ctx.save();
    ctx.imageSmoothingEnabled = cell < 3;
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.translate(box.left + box.width / 2, box.top + box.height / 2);
    if (entry.rotation !== 0) ctx.rotate((entry.rotation * Math.PI) / 180);
    ctx.drawImage(image.surface as CanvasImageSource, -width / 2, -height / 2, width, height);
    ctx.restore();
  }

  private imageOf(id: string, W: number, H: number): FixtureImage | null {
    const cached = this.images.get(id);
    if (cached && cached.W === W && cached.H === H) return cached;
    const surface = this.makeSurface(W, H);
    const ctx = surface.getContext('2d');
    if (!ctx) return null;
    const image = { surface, ctx, data: ctx.createImageData(W, H), W, H };
    this.images.set(id, image);
    return image;
  }

  private prune(placed: PlacedFixture[]): void {
    const ids = placed.map((entry) => `${entry.fixture.id}#${geometryKey(entry.fixture)}`).join(',');
    if (ids === this.placedIds) return;
    this.placedIds = ids;
    const keepIds = new Set(placed.map((entry) => entry.fixture.id));
    const keepKeys = new Set(placed.map((entry) => geometryKey(entry.fixture)));
    for (const id of [...this.images.keys()]) if (!keepIds.has(id)) this.images.delete(id);
    for (const key of [...this.maps.keys()]) if (!keepKeys.has(key)) this.maps.delete(key);
  }

  /** Cached entries, for tests: LED maps, fixture images and glow masks. */
  get cacheSizes(): { maps: number; images: number; glows: number } {
    return { maps: this.maps.size, images: this.images.size, glows: this.glows.masks.size };
  }
}

interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

interface GlowMask {
  /** The blurred body in black, red, green and blue, alpha the shadow's coverage. */
  inks: [Surface, Surface, Surface, Surface];
  /** Device pixels per mask pixel. */
  scale: number;
  /** Device pixels between the mask's top-left corner and the body's. */
  margin: number;
  width: number;
  height: number;
}

/** Largest side and area of a glow mask in mask pixels; larger bodies let the canvas blur. */
const GLOW_SIDE_LIMIT = 8192;
const GLOW_AREA_LIMIT = 4_000_000;
/** Masks kept at most; the oldest goes first. */
const GLOW_MASK_LIMIT = 96;
const GLOW_INKS = ['#000000', '#ff0000', '#00ff00', '#0000ff'];

/**
 * The glow around a lit body, the same picture as a canvas shadow of the body in its colour but
 * without blurring every frame: the blurred shape is rendered once per body size, corner radius
 * and blur (to half a device pixel), at a reduced resolution where the blur is wide enough to hide
 * it, in black and in the three primaries. A frame lays the shadow of colour c and alpha a as
 * "darken by a × mask" (black, source-over) and then adds a × c × mask channel by channel
 * ('lighter'), which is exactly c over the view with coverage a × mask — no surface is written
 * but the view itself.
 */
class GlowCache {
  builds = 0;
  readonly masks = new Map<string, GlowMask>();

  constructor(private readonly makeSurface: SurfaceFactory) {}

  /** Draws the glow of `body` (CSS pixels); false when the body is too large to cache one. */
  draw(ctx: Ctx, body: Rect, radius: number, blur: number, colour: number[], alpha: number, ratio: number): boolean {
    if (body.width <= 0 || body.height <= 0) return true;
    const mask = this.maskOf(body.width * ratio, body.height * ratio, radius * ratio, Math.round(blur * 2) / 2);
    if (!mask) return false;
    const x = body.left * ratio - mask.margin;
    const y = body.top * ratio - mask.margin;
    const w = mask.width * mask.scale;
    const h = mask.height * mask.scale;
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.imageSmoothingEnabled = true;
    ctx.globalAlpha = alpha;
    ctx.drawImage(mask.inks[0] as CanvasImageSource, x, y, w, h);
    ctx.globalCompositeOperation = 'lighter';
    for (let channel = 0; channel < 3; channel++) {
      const value = colour[channel]!;
      if (value === 0) continue;
      ctx.globalAlpha = (alpha * value) / 255;
      ctx.drawImage(mask.inks[channel + 1] as CanvasImageSource, x, y, w, h);
    }
    ctx.restore();
    return true;
  }

  private maskOf(width: number, height: number, radius: number, blur: number): GlowMask | null {
    const key = `${width.toFixed(2)}x${height.toFixed(2)}:${radius.toFixed(2)}:${blur}`;
    const cached = this.masks.get(key);
    if (cached) return cached;
    // A shadow blur of B is a Gaussian of deviation B / 2, which fades out within 1.5 B.
    const scale = Math.max(1, Math.min(4, Math.floor(blur / 4)));
    const margin = Math.ceil(1.5 * blur) + 2;
    const maskWidth = Math.ceil((width + 2 * margin) / scale);
    const maskHeight = Math.ceil((height + 2 * margin) / scale);
    if (maskWidth > GLOW_SIDE_LIMIT || maskHeight > GLOW_SIDE_LIMIT || maskWidth * maskHeight > GLOW_AREA_LIMIT) return null;
    const inks: Surface[] = [];
    for (const ink of GLOW_INKS) {
      const surface = this.makeSurface(maskWidth, maskHeight);
      const ctx = surface.getContext('2d');
      if (!ctx) return null;
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, maskWidth, maskHeight);
      if (inks.length === 0) {
        // Only the shadow: the shape itself lies outside the mask and throws its shadow onto it.
        const away = maskWidth + 2 * Math.ceil(blur) + 16;
        ctx.shadowColor = ink;
        ctx.shadowBlur = blur / scale;
        ctx.shadowOffsetX = away;
        ctx.fillStyle = ink;
        roundedRect(ctx, margin / scale - away, margin / scale, width / scale, height / scale, radius / scale);
        ctx.fill();
      } else {
        ctx.drawImage(inks[0] as CanvasImageSource, 0, 0);
        ctx.globalCompositeOperation = 'source-in';
        ctx.fillStyle = ink;
        ctx.fillRect(0, 0, maskWidth, maskHeight);
        ctx.globalCompositeOperation = 'source-over';
      }
      inks.push(surface);
    }
    const mask = { inks: inks as GlowMask['inks'], scale, margin, width: maskWidth, height: maskHeight };
    if (this.masks.size >= GLOW_MASK_LIMIT) this.masks.delete(this.masks.keys().next().value as string);
    this.masks.set(key, mask);
    this.builds++;
    return mask;
  }
}
