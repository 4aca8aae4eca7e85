// The scene of one full render: what `TimelineStage` draws, built from the sequence and the view.
// Only segments near the visible range are built.
import {
  BAR_LABEL_MIN_PX,
  BEAT_LINE_MIN_PX,
  MARKER_LANE_HEIGHT,
  MARKER_MARGIN_PX,
  RULER_HEIGHT,
  TIME_STEPS_MS,
  TIME_TICK_MIN_PX,
  VISIBLE_MARGIN_PX,
} from './constants';
import { fadeWidths } from './hit-test';
import { easeCurve } from './keyframes';
import type { TrackLayout } from './layout';
import { timeToX, visibleRange } from './mapping';
import type { Point, Rect, SceneSegment, SceneTick, Sequence, TimelineScene, ViewState } from './types';

export type RulerMode = 'time' | 'bpm';

export interface SceneOptions {
  selection?: ReadonlySet<string> | string[];
  /** The id of the marker the sequencer's marker button selected. */
  selectedMarker?: string | null;
  playheadMs: number;
  rulerMode?: RulerMode;
  bpm?: number | null;
  canvasHeight: number;
}

const FADE_POINTS = 15;
export const SEGMENT_FILL_ALPHA = 0.33;
export const DIMMED_FACTOR = 0.3;

/** "m:ss", with ".mmm" only when the milliseconds are not 0. */
export function formatTickLabel(ms: number): string {
  const whole = Math.round(ms);
  const minutes = Math.floor(whole / 60000);
  const seconds = Math.floor((whole % 60000) / 1000);
  const millis = whole % 1000;
  const base = `${minutes}:${String(seconds).padStart(2, '0')}`;
  return millis === 0 ? base : `${base}.${String(millis).padStart(3, '0')}`;
}

export function timeStepMs(zoom: number): number {
  return TIME_STEPS_MS.find((step) => step * zoom >= TIME_TICK_MIN_PX) ?? TIME_STEPS_MS[TIME_STEPS_MS.length - 1]!;
}

export function timeTicks(view: ViewState): SceneTick[] {
  const [start, end] = visibleRange(view);
  const step = timeStepMs(view.zoom_level);
  const ticks: SceneTick[] = [];
  for (let ms = Math.floor(start / step) * step; ms <= end + step; ms += step) {
    if (ms < 0) continue;
    ticks.push({ x: timeToX(view, ms), ms, label: formatTickLabel(ms), major: true });
  }
  return ticks;
}

/**
 * Bars-and-beats ticks. Bars are major; when a bar is narrower than a label, only every 2^k-th bar
 * is labelled so labels stay 40 px apart, and beat lines closer than 4 px are left out.
 */
export function beatTicks(view: ViewState, bpm: number): SceneTick[] {
  const [start, end] = visibleRange(view);
  const beat = 60000 / Math.max(1, bpm);
  const barPx = 4 * beat * view.zoom_level;
  let labelEvery = 1;
  while (barPx * labelEvery < BAR_LABEL_MIN_PX) labelEvery *= 2;
  const withBeats = beat * view.zoom_level >= BEAT_LINE_MIN_PX;
  const ticks: SceneTick[] = [];
  let n = Math.max(0, Math.floor(start / beat));
  if (!withBeats) n -= n % 4;
  for (; n * beat <= end + beat * (withBeats ? 1 : 4); n += withBeats ? 1 : 4) {
    const ms = n * beat;
    const major = n % 4 === 0;
    const bar = n / 4;
    ticks.push({ x: timeToX(view, ms), ms, label: major && bar % labelEvery === 0 ? String(bar + 1) : null, major });
  }
  return ticks;
}

function fadeCurve(fromX: number, width: number, top: number, bottom: number, easing: string | undefined, reverse: boolean): Point[] {
  if (!(width > 0)) return [];
  const points: Point[] = [];
  for (let i = 0; i < FADE_POINTS; i++) {
    const c = i / (FADE_POINTS - 1);
    const e = easeCurve(easing, reverse ? 1 - c : c);
    points.push({ x: fromX + c * width, y: bottom - e * (bottom - top) });
  }
  return points;
}

export function buildScene(view: ViewState, layout: TrackLayout, sequence: Sequence | null, options: SceneOptions): TimelineScene {
  const selection = options.selection instanceof Set ? options.selection : new Set(options.selection ?? []);
  const [visibleStart, visibleEnd] = visibleRange(view);
  const margin = VISIBLE_MARGIN_PX / view.zoom_level;
  const from = visibleStart - margin;
  const to = visibleEnd + margin;
  const anySolo = layout.tracks.some((track) => track.solo);

  const tracks = layout.tracks.map((track) => ({
    index: track.index,
    y: layout.trackTopY(track.index, view),
    height: layout.trackHeight(track.index),
    color: track.color,
    name: track.name,
    mute: track.mute,
    solo: track.solo,
    lock: track.lock,
  }));

  const segments: SceneSegment[] = [];
  const byTrack = new Map<number, { start: number; end: number }[]>();
  for (const segment of sequence?.segments ?? []) {
    if (segment.end_ms < from || segment.start_ms > to) continue;
    const index = layout.segmentTrack(segment);
    const track = layout.track(index);
    const dimmed = (track?.mute ?? false) || (anySolo && !(track?.solo ?? false));
    const x = timeToX(view, segment.start_ms);
    const width = (segment.end_ms - segment.start_ms) * view.zoom_level;
    const y = layout.trackTopY(index, view);
    const height = layout.trackHeight(index);
    const [fadeInPx, fadeOutPx] = fadeWidths(view, segment, width);
    const top = y + 2;
    const bottom = y + height - 2;
    segments.push({
      id: segment.id,
      x,
      y,
      width,
      height,
      color: segment.color,
      fillAlpha: SEGMENT_FILL_ALPHA * (dimmed ? DIMMED_FACTOR : 1),
      selected: selection.has(segment.id),
      dimmed,
      label: segment.label ?? '',
      fadeInPx,
      fadeOutPx,
      fadeInCurve: fadeCurve(x, fadeInPx, top, bottom, segment.transition?.fade_in_easing, false),
      fadeOutCurve: fadeCurve(x + width - fadeOutPx, fadeOutPx, top, bottom, segment.transition?.fade_out_easing, true),
    });
    const list = byTrack.get(index) ?? [];
    list.push({ start: segment.start_ms, end: segment.end_ms });
    byTrack.set(index, list);
  }

  const crossfades: Rect[] = [];
  for (const [index, spans] of byTrack) {
    spans.sort((a, b) => a.start - b.start);
    const y = layout.trackTopY(index, view);
    const height = layout.trackHeight(index);
    for (let i = 0; i < spans.length; i++) {
      for (let j = i + 1; j < spans.length && spans[j]!.start < spans[i]!.end; j++) {
        const x0 = timeToX(view, spans[j]!.start);
        const x1 = timeToX(view, Math.min(spans[i]!.end, spans[j]!.end));
        if (x1 < 0 || x0 > view.canvas_width) continue;
        crossfades.push({ x: x0, y, width: x1 - x0, height });
      }
    }
  }

  const markers = (sequence?.markers ?? [])
    .map((marker) => ({
      id: marker.id,
      x: timeToX(view, marker.time_ms),
      color: marker.color,
      label: marker.label,
      kind: marker.kind,
      selected: marker.id === options.selectedMarker,
    }))
    .filter((marker) => marker.x >= -MARKER_MARGIN_PX && marker.x <= view.canvas_width + MARKER_MARGIN_PX);

  const ticks = options.rulerMode === 'bpm' ? beatTicks(view, options.bpm ?? sequence?.bpm ?? 120) : timeTicks(view);
  const playheadX = timeToX(view, options.playheadMs);
  return {
    width: view.canvas_width,
    height: options.canvasHeight,
    rulerHeight: RULER_HEIGHT,
    markerHeight: MARKER_LANE_HEIGHT,
    ticks,
    tracks,
    segments,
    markers,
    crossfades,
    playhead: { x: playheadX, visible: playheadX >= 0 && playheadX <= view.canvas_width },
  };
}
