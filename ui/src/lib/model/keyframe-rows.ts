// The keyframe editor's pure side: the row descriptions of a segment's automatable parameters, the
// geometry of rows and plots, what a row draws (diamonds, curve, colour stops), the ticks, hits,
// the value a pointer position stands for, the horizontal view and the column's target rules.
import { TIME_STEPS_MS, TIME_TICK_MIN_PX } from './timeline/constants';
import { evaluateKeyframes } from './timeline/keyframes';
import type { ParamDefinition } from './timeline/param-definitions';
import { formatTickLabel } from './timeline/scene';
import type { Keyframe, Segment } from './sequence-edits';

export const KF_HEADER = 22;
/** The editor's box is never made lower than this, by a resize or for want of room. */
export const KF_MIN_HEIGHT = 80;
export const KF_ROW_HEIGHT = 58;
export const KF_ROW_MIN = 32;
export const KF_ROW_MAX = 160;
export const KF_INSET_X = 6;
export const KF_INSET_Y = 8;
export const KF_HIT = 9.5;
export const KF_DIAMOND = 6;
export const KF_DIAMOND_HOVER = 9;
export const KF_PLAYHEAD_GRAB = 4;
export const KF_COLUMN_WIDTH = 232;
export const KF_COLOR_STEP = 3;
export const KF_ZOOM_RANGE = 60;
export const KF_CURVE_SAMPLES = 16;
export const KF_DRAG_THRESHOLD = 3;

export type RowType = 'Float' | 'Integer' | 'Color';

export interface KeyframeRow {
  id: string;
  label: string;
  valueType: RowType;
  min: number;
  max: number;
  /** The value a new keyframe starts from. */
  hint: unknown;
  keyframes: Keyframe[];
}

export interface HView {
  pxPerMs: number;
  scrollMs: number;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

const WHITE = { Color: { r: 1, g: 1, b: 1, a: 1, w: 0, ct: 0.5 } };

export const clampRowHeight = (height: number) => Math.min(KF_ROW_MAX, Math.max(KF_ROW_MIN, height));

function kindOf(value: unknown): RowType | null {
  if (!value || typeof value !== 'object') return null;
  if ('Float' in value) return 'Float';
  if ('Integer' in value) return 'Integer';
  if ('Color' in value) return 'Color';
  return null;
}

/** The number a Float or Integer value holds, else null. */
export function numberOf(value: unknown): number | null {
  if (!value || typeof value !== 'object') return null;
  const entry = value as Record<string, unknown>;
  if (typeof entry.Float === 'number') return entry.Float;
  if (typeof entry.Integer === 'number') return entry.Integer;
  return null;
}

function configOf(definition: ParamDefinition): Record<string, unknown> {
  const config = (definition.param_type as { config?: unknown } | undefined)?.config;
  return config && typeof config === 'object' ? (config as Record<string, unknown>) : {};
}

export function segmentDefinitions(segment: Segment | null | undefined): ParamDefinition[] {
  const list = (segment?.effect_definition as { param_definitions?: unknown } | undefined)?.param_definitions;
  return Array.isArray(list) ? (list as ParamDefinition[]) : [];
}

/** One row per automatable parameter of the segment, in definition order. */
export function keyframeRows(segment: Segment, definitions: ParamDefinition[] = segmentDefinitions(segment)): KeyframeRow[] {
  return definitions.map((definition) => {
    const staticValue = segment.parameter?.[definition.id];
    const valueType: RowType = definition.value_type ?? kindOf(definition.default) ?? kindOf(staticValue) ?? 'Float';
    const config = configOf(definition);
    const min = typeof config.min === 'number' ? config.min : 0;
    let max = typeof config.max === 'number' ? config.max : 1;
    if (max === min) max = min + 1;
    const label = definition.label || definition.name || definition.id;
    let hint: unknown = definition.default ?? staticValue;
    if (hint === undefined || hint === null) hint = valueType === 'Color' ? WHITE : valueType === 'Integer' ? { Integer: Math.round(min) } : { Float: min };
    const keyframes = segment.automations?.find((automation) => automation.parameter_id === definition.id)?.keyframes ?? [];
    return { id: definition.id, label, valueType, min, max, hint, keyframes };
  });
}

export const segmentLength = (segment: Segment) => Math.max(0, segment.end_ms - segment.start_ms);

export function fitScale(canvasWidth: number, lengthMs: number): number {
  return Math.max(1, canvasWidth - 2 * KF_INSET_X) / Math.max(1, lengthMs);
}

export const plotX = (t: number, view: HView) => KF_INSET_X + (t - view.scrollMs) * view.pxPerMs;
export const timeAtX = (x: number, view: HView) => (x - KF_INSET_X) / view.pxPerMs + view.scrollMs;

export function rowRect(index: number, rowHeight: number, scrollY: number, canvasWidth: number): Rect {
  return { x: 0, y: KF_HEADER + index * rowHeight - scrollY, width: canvasWidth, height: rowHeight };
}

export function plotRect(row: Rect, view: HView, lengthMs: number): Rect {
  return {
    x: KF_INSET_X - view.scrollMs * view.pxPerMs,
    y: row.y + KF_INSET_Y,
    width: Math.max(1, lengthMs * view.pxPerMs),
    height: Math.max(0, row.height - 2 * KF_INSET_Y),
  };
}

/** A colour row: it has keyframes and none of them holds a number. */
export const isColorMode = (row: KeyframeRow) => row.keyframes.length > 0 && row.keyframes.every((keyframe) => numberOf(keyframe.value) === null);

export function valueY(value: number, row: KeyframeRow, plot: Rect): number {
  return plot.y + plot.height - ((value - row.min) / (row.max - row.min)) * plot.height;
}

/** The value a y position stands for, clamped to the range, typed like `like`. */
export function valueAtY(y: number, row: KeyframeRow, plot: Rect, like: unknown): unknown {
  const fraction = plot.height > 0 ? 1 - (y - plot.y) / plot.height : 0;
  const value = Math.min(row.max, Math.max(row.min, row.min + fraction * (row.max - row.min)));
  return kindOf(like) === 'Integer' ? { Integer: Math.round(value) } : { Float: value };
}

export interface Diamond {
  index: number;
  x: number;
  y: number;
}

export function diamonds(row: KeyframeRow, plot: Rect, lengthMs: number): Diamond[] {
  const length = Math.max(1, lengthMs);
  return row.keyframes.map((keyframe, index) => {
    const number = numberOf(keyframe.value);
    return {
      index,
      x: plot.x + (keyframe.time_ms / length) * plot.width,
      y: number === null ? plot.y + plot.height / 2 : valueY(number, row, plot),
    };
  });
}

/** The curve's points: at 0, the first keyframe, 16 samples per span, the last keyframe and L. */
export function curvePoints(row: KeyframeRow, plot: Rect, lengthMs: number): { x: number; y: number }[] {
  const keyframes = row.keyframes;
  if (keyframes.length === 0 || isColorMode(row)) return [];
  const length = Math.max(1, lengthMs);
  const times: number[] = [0, keyframes[0]!.time_ms];
  for (let i = 0; i + 1 < keyframes.length; i++) {
    const a = keyframes[i]!.time_ms;
    const b = keyframes[i + 1]!.time_ms;
    // 16 samples per span, but never more than one per pixel: a denser curve looks the same.
    const spanPx = ((b - a) / length) * plot.width;
    const samples = Math.max(1, Math.min(KF_CURVE_SAMPLES, Math.ceil(spanPx)));
    for (let k = 1; k <= samples; k++) times.push(a + ((b - a) * k) / samples);
  }
  times.push(keyframes[keyframes.length - 1]!.time_ms, lengthMs);
  const points: { x: number; y: number }[] = [];
  for (const t of times) {
    const number = numberOf(evaluateKeyframes(keyframes, t));
    if (number === null) continue;
    points.push({ x: plot.x + (t / length) * plot.width, y: valueY(number, row, plot) });
  }
  return points;
}

export function hexOf(value: unknown): string {
  const color = (value as { Color?: Record<string, unknown> } | null)?.Color;
  const channel = (n: unknown) => {
    const byte = Math.min(255, Math.max(0, Math.round(Number(n ?? 0) * 255)));
    return (Number.isFinite(byte) ? byte : 0).toString(16).padStart(2, '0');
  };
  return `#${channel(color?.r)}${channel(color?.g)}${channel(color?.b)}`;
}

export function colorStops(row: KeyframeRow, plot: Rect, lengthMs: number, canvasWidth: number): { x: number; color: string }[] {
  if (!isColorMode(row)) return [];
  const stops: { x: number; color: string }[] = [];
  const from = Math.max(KF_INSET_X, plot.x);
  const to = Math.min(canvasWidth, plot.x + plot.width);
  for (let x = from; x <= to; x += KF_COLOR_STEP) {
    const t = Math.min(lengthMs, Math.max(0, ((x - plot.x) / plot.width) * lengthMs));
    stops.push({ x, color: hexOf(evaluateKeyframes(row.keyframes, t)) });
  }
  return stops;
}

export function keyframeTicks(view: HView, lengthMs: number, canvasWidth: number): { x: number; label: string }[] {
  const step = TIME_STEPS_MS.find((candidate) => candidate * view.pxPerMs >= TIME_TICK_MIN_PX) ?? TIME_STEPS_MS[TIME_STEPS_MS.length - 1]!;
  const ticks: { x: number; label: string }[] = [];
  for (let t = 0; t <= lengthMs + 1; t += step) {
    const x = plotX(t, view);
    if (x >= 5 && x <= canvasWidth) ticks.push({ x, label: formatTickLabel(t) });
  }
  return ticks;
}

export function playheadX(playheadMs: number, segment: Segment, view: HView, canvasWidth: number): number | null {
  const local = playheadMs - segment.start_ms;
  if (local < 0 || local > segmentLength(segment)) return null;
  const x = plotX(local, view);
  return x >= 5 && x <= canvasWidth ? x : null;
}

export type KeyframeHit = { kind: 'keyframe'; row: number; index: number } | { kind: 'plot'; row: number } | null;

export function hitKeyframe(
  rows: KeyframeRow[],
  x: number,
  y: number,
  layout: { rowHeight: number; scrollY: number; canvasWidth: number; view: HView; lengthMs: number },
): KeyframeHit {
  if (y < KF_HEADER) return null;
  const index = Math.floor((y - KF_HEADER + layout.scrollY) / layout.rowHeight);
  const row = rows[index];
  if (!row) return null;
  const plot = plotRect(rowRect(index, layout.rowHeight, layout.scrollY, layout.canvasWidth), layout.view, layout.lengthMs);
  for (const diamond of diamonds(row, plot, layout.lengthMs)) {
    if (Math.abs(diamond.x - x) <= KF_HIT && Math.abs(diamond.y - y) <= KF_HIT) return { kind: 'keyframe', row: index, index: diamond.index };
  }
  if (x >= plot.x && x <= plot.x + plot.width && y >= plot.y && y <= plot.y + plot.height) return { kind: 'plot', row: index };
  return null;
}

/** Keeps the scroll within 0 ... max(0, L − visible width ÷ scale). */
export function clampView(view: HView, lengthMs: number, canvasWidth: number): HView {
  const visible = Math.max(1, canvasWidth - 2 * KF_INSET_X) / view.pxPerMs;
  return { pxPerMs: view.pxPerMs, scrollMs: Math.min(Math.max(0, lengthMs - visible), Math.max(0, view.scrollMs)) };
}

/** Zoom around x by e^(−deltaY × 0.0015), within fit ... 60 × fit. */
export function zoomView(view: HView, x: number, deltaY: number, lengthMs: number, canvasWidth: number): HView {
  const fit = fitScale(canvasWidth, lengthMs);
  const pxPerMs = Math.min(fit * KF_ZOOM_RANGE, Math.max(fit, view.pxPerMs * Math.exp(-deltaY * 0.0015)));
  const anchor = timeAtX(x, view);
  return clampView({ pxPerMs, scrollMs: anchor - (x - KF_INSET_X) / pxPerMs }, lengthMs, canvasWidth);
}

export function panView(view: HView, deltaPx: number, lengthMs: number, canvasWidth: number): HView {
  return clampView({ pxPerMs: view.pxPerMs, scrollMs: view.scrollMs + deltaPx / view.pxPerMs }, lengthMs, canvasWidth);
}

/** The column's rules for one row at the local playhead P. */
export function targetIndex(row: KeyframeRow, localPlayhead: number, selected: { row: string; index: number } | null): number | null {
  if (selected && selected.row === row.id && row.keyframes[selected.index]) return selected.index;
  const at = row.keyframes.findIndex((keyframe) => keyframe.time_ms === Math.round(localPlayhead));
  return at >= 0 ? at : null;
}

export function lastAtOrBefore(row: KeyframeRow, localPlayhead: number): number | null {
  let found: number | null = null;
  row.keyframes.forEach((keyframe, index) => {
    if (keyframe.time_ms <= localPlayhead) found = index;
  });
  return found;
}

export function shownValue(row: KeyframeRow, localPlayhead: number, target: number | null): unknown {
  if (target !== null) return row.keyframes[target]!.value;
  return evaluateKeyframes(row.keyframes, localPlayhead) ?? row.hint;
}

export function shownEasing(row: KeyframeRow, localPlayhead: number, target: number | null): string {
  const index = target ?? lastAtOrBefore(row, localPlayhead);
  return index === null ? 'Linear' : (row.keyframes[index]!.easing ?? 'Linear');
}

/** A typed value for the row: Integer rounded, Float as is; null when the text is not a number. */
export function typedValue(row: KeyframeRow, text: string): unknown {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  const number = Number(trimmed);
  if (!Number.isFinite(number)) return null;
  return row.valueType === 'Integer' ? { Integer: Math.round(number) } : { Float: number };
}

/** The old colour with r, g, b from a picked hex; white when the text is not six hex digits. */
export function pickedColor(old: unknown, text: string): unknown {
  const base = ((old as { Color?: Record<string, number> } | null)?.Color ?? WHITE.Color) as Record<string, number>;
  const match = /^#?([0-9a-f]{6})$/i.exec(text.trim());
  const digits = match?.[1];
  const [r, g, b] = digits ? [0, 2, 4].map((i) => parseInt(digits.slice(i, i + 2), 16) / 255) : [1, 1, 1];
  return { Color: { ...base, r, g, b } };
}

export const EASING_LABELS_MENU: Record<string, string> = {
  Linear: 'Linear',
  EaseIn: 'Ease In',
  EaseOut: 'Ease Out',
  EaseInOut: 'Ease In / Out',
  EaseInCubic: 'Ease In (Cubic)',
  EaseOutCubic: 'Ease Out (Cubic)',
  EaseInOutCubic: 'Ease In / Out (Cubic)',
};
export const EASING_LABELS_COLUMN: Record<string, string> = {
  Linear: 'Linear',
  EaseIn: 'Ease In',
  EaseOut: 'Ease Out',
  EaseInOut: 'Ease In/Out',
  EaseInCubic: 'Ease In (Cubic)',
  EaseOutCubic: 'Ease Out (Cubic)',
  EaseInOutCubic: 'Ease In/Out (Cubic)',
};

/** Height of the editor box: the stored height clamped when set, else from the row count. */
export function keyframeEditorHeight(stored: number, parameterCount: number): number {
  if (stored > 0) return Math.min(500, Math.max(KF_MIN_HEIGHT, stored));
  return Math.min(400, KF_HEADER + (parameterCount + 1) * KF_ROW_HEIGHT);
}

export interface SceneRow {
  id: string;
  rect: Rect;
  plot: Rect;
  diamonds: Diamond[];
  curve: { x: number; y: number }[];
  stops: { x: number; color: string }[];
  /** Changes whenever anything drawn in the row changes (a new key for every rebuilt row). */
  key: string;
}

export interface KeyframeScene {
  width: number;
  height: number;
  empty: string | null;
  ticks: { x: number; label: string }[];
  rows: SceneRow[];
  playheadX: number | null;
}

export interface SceneRowCache {
  geometry: string;
  keyframes: Keyframe[];
  row: SceneRow;
}
let sceneKeys = 0;

export const NO_CLIP_TEXT = 'Kein Clip gewaehlt';
export const NO_PARAMETERS_TEXT = 'Keine automatisierbaren Parameter';

/** What the panel draws for the shown segment (null: none) at the given view. */
export function buildKeyframeScene(
  segment: Segment | null,
  rows: KeyframeRow[],
  options: { width: number; height: number; view: HView; rowHeight: number; scrollY: number; playheadMs: number },
  /** Rows of the last scene by id; a row with the same geometry and keyframe list is taken over. */
  cache?: Map<string, SceneRowCache>,
): KeyframeScene {
  const { width, height, view, rowHeight, scrollY } = options;
  const base = { width, height, ticks: [], rows: [], playheadX: null };
  if (!segment) return { ...base, empty: NO_CLIP_TEXT };
  if (rows.length === 0) return { ...base, empty: NO_PARAMETERS_TEXT };
  const length = segmentLength(segment);
  const sceneRows: SceneRow[] = [];
  rows.forEach((row, index) => {
    const rect = rowRect(index, rowHeight, scrollY, width);
    if (rect.y + rect.height < KF_HEADER || rect.y > height) return;
    const plot = plotRect(rect, view, length);
    const geometry = `${rect.y},${rect.height},${width},${view.pxPerMs},${view.scrollMs},${length},${row.min},${row.max}`;
    // Keyframe lists are never changed in place (edits make new ones), so the same list is the same content.
    const known = cache?.get(row.id);
    if (known && known.geometry === geometry && known.keyframes === row.keyframes) {
      sceneRows.push(known.row);
      return;
    }
    const key = `${geometry}|${++sceneKeys}`;
    const made = { id: row.id, rect, plot, diamonds: diamonds(row, plot, length), curve: curvePoints(row, plot, length), stops: colorStops(row, plot, length, width), key };
    cache?.set(row.id, { geometry, keyframes: row.keyframes, row: made });
    sceneRows.push(made);
  });
  return {
    ...base,
    empty: null,
    ticks: keyframeTicks(view, length, width),
    rows: sceneRows,
    playheadX: playheadX(options.playheadMs, segment, view, width),
  };
}
