// Drawing of the soundtrack lane on a 2D canvas. The waveform is drawn only when its key changes;
// the playhead is no part of the canvas (an element over it), so a playhead move draws nothing.
// The mapping is the timeline's: x = (t − scroll) × zoom, x = 0 at the canvas's left edge.

export const LANE_HEIGHT = 72;
export const BAR_HEIGHT = 24;
export const PLAYHEAD_COLOR = '#ef4444';
/** The playhead's line width in CSS px, centred on its x. */
export const PLAYHEAD_WIDTH = 1.5;

export interface LaneColors {
  background: string;
  centre: string;
  wave: string;
  muted: string;
}

/** The lane's colours from the active theme's colours, with the defaults where one is unset. */
export function laneColors(farben: Record<string, string | undefined>): LaneColors {
  return {
    background: farben['hintergrund'] || '#0f0f0f',
    centre: farben['rand'] || '#2a2a2a',
    wave: farben['akzent'] || '#6366f1',
    muted: farben['text-gedaempft'] || '#6b7280',
  };
}

export interface WaveformInput {
  width: number;
  height: number;
  dpr: number;
  zoom: number;
  scroll: number;
  peaks: ArrayLike<number>;
  track: { offset_ms: number; duration_ms: number; muted?: boolean } | null;
  colors: LaneColors;
}

/**
 * Everything the waveform image depends on besides the peaks themselves (compared by identity);
 * the image is redrawn only when this changes.
 */
export function waveformKey(input: WaveformInput): string {
  const t = input.track;
  return [input.peaks.length, input.zoom, input.scroll, t?.offset_ms, t?.duration_ms, t?.muted === true, input.width, input.height, input.dpr, JSON.stringify(input.colors)].join('|');
}

export const xOf = (t: number, zoom: number, scroll: number) => (t - scroll) * zoom;
export const timeAt = (x: number, zoom: number, scroll: number) => x / zoom + scroll;

export function drawWaveform(ctx: CanvasRenderingContext2D, input: WaveformInput): void {
  const { width, height, dpr, zoom, scroll, peaks, track, colors } = input;
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.globalAlpha = 1;
  ctx.fillStyle = colors.background;
  ctx.fillRect(0, 0, width, height);
  const middle = height / 2;
  ctx.fillStyle = colors.centre;
  ctx.fillRect(0, Math.floor(middle), width, 1);
  if (!track || peaks.length === 0 || track.duration_ms <= 0) return;

  const colour = track.muted ? colors.muted : colors.wave;
  const count = peaks.length;
  const reach = middle - 3;
  const first = Math.floor(Math.max(0, xOf(track.offset_ms, zoom, scroll)));
  const last = Math.ceil(Math.min(width, xOf(track.offset_ms + track.duration_ms, zoom, scroll)));
  ctx.globalAlpha = track.muted ? 0.45 : 0.85;
  ctx.fillStyle = colour;
  for (let x = first; x <= last; x++) {
    const f = (timeAt(x, zoom, scroll) - track.offset_ms) / track.duration_ms;
    if (f < 0 || f > 1) continue;
    const peak = peaks[Math.min(count - 1, Math.max(0, Math.floor(f * count)))]!;
    const half = peak * reach;
    // A 1-px line at x + 0.5, as a rectangle: cheaper than a path per column.
    ctx.fillRect(x, middle - half, 1, Math.max(half * 2, 0));
  }
  const offsetX = xOf(track.offset_ms, zoom, scroll);
  if (track.offset_ms > 0 && offsetX >= 0 && offsetX <= width) {
    ctx.globalAlpha = 0.5;
    ctx.fillRect(offsetX, 0, 1, height);
  }
  ctx.globalAlpha = 1;
}

/** Where the playhead stands in a lane `width` wide; null (hidden) when it lies outside. */
export function playheadX(x: number, width: number): number | null {
  return x >= 0 && x <= width ? x : null;
}

/** The time a press or drag at x seeks to: within the sequence, whole milliseconds. */
export function seekTime(x: number, zoom: number, scroll: number, durationMs: number): number {
  return Math.round(Math.min(Math.max(timeAt(x, zoom, scroll), 0), durationMs));
}
