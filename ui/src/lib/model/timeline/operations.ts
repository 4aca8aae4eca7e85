// The timeline's keyboard, menu and header rules as pure functions: selection, nudging, splitting,
// duplicating, the paste ghost, zooming and fitting, new tracks, deleting and reordering tracks.
import { makeTrack, type Keyframe, type Segment, type Sequence, type Track } from '../sequence-edits';
import { FIT_FALLBACK_ZOOM, FOLLOW_LEFT_FRACTION, RULER_HEIGHT, WHEEL_ZOOM_RATE, clampZoom } from './constants';
import { deepCopy, segmentBelongsTo, type TimelineEdit } from './edits';
import { evaluateKeyframes } from './keyframes';
import type { TrackLayout } from './layout';
import { timeToX, xToTime } from './mapping';
import { moveByRange } from './moves';
import { spanInShow } from './show-span';
import { collectSnapTargets, snapToTargets } from './snapping';
import type { GhostBox, SnapSettings, ViewState } from './types';

// --- Ids ---

const pageStart = typeof performance !== 'undefined' ? performance.timeOrigin : Date.now();
const randomPart = () => Math.floor(Math.random() * 1e9);
const hasUuid = () => typeof globalThis.crypto?.randomUUID === 'function';

/** A new segment or marker id; "id-…" where the web view has no UUID source. */
export function newItemId(): string {
  if (hasUuid()) return globalThis.crypto.randomUUID();
  return `id-${Math.round(Date.now() - pageStart)}-${randomPart()}`;
}
/** A new track id; "t-…" where the web view has no UUID source. */
export function newTrackId(): string {
  if (hasUuid()) return globalThis.crypto.randomUUID();
  return `t-${Date.now()}-${randomPart()}`;
}

// --- Selection ---

export interface PointerSelection {
  selection: string[];
  anchorId: string | null;
  /** A click without movement reduces the selection to this segment. */
  pendingReduceId: string | null;
  changed: boolean;
}

export function selectOnPointerDown(
  sequence: Sequence,
  selection: string[],
  anchorId: string | null,
  segmentId: string,
  modifiers: { shift: boolean; ctrl: boolean; meta: boolean },
): PointerSelection {
  if (modifiers.ctrl || modifiers.meta) {
    const next = selection.includes(segmentId) ? selection.filter((id) => id !== segmentId) : [...selection, segmentId];
    return { selection: next, anchorId: segmentId, pendingReduceId: null, changed: true };
  }
  if (modifiers.shift && anchorId) {
    const anchor = sequence.segments.find((segment) => segment.id === anchorId);
    const clicked = sequence.segments.find((segment) => segment.id === segmentId);
    if (!anchor || !clicked) return { selection: [segmentId], anchorId, pendingReduceId: null, changed: true };
    const lo = Math.min(anchor.start_ms, clicked.start_ms);
    const hi = Math.max(anchor.start_ms, clicked.start_ms);
    const next = sequence.segments.filter((segment) => segment.start_ms >= lo && segment.start_ms <= hi).map((segment) => segment.id);
    return { selection: next, anchorId, pendingReduceId: null, changed: true };
  }
  if (selection.includes(segmentId)) return { selection, anchorId, pendingReduceId: segmentId, changed: false };
  return { selection: [segmentId], anchorId: segmentId, pendingReduceId: null, changed: true };
}

// --- Nudge ---

/** Arrow-key nudge of the selection; segments of locked tracks stay out. */
export function nudgeEdits(sequence: Sequence, layout: TrackLayout, selection: string[], stepMs: number): TimelineEdit[] {
  const ids = new Set(selection);
  const moved = sequence.segments
    .filter((segment) => ids.has(segment.id) && layout.track(layout.segmentTrack(segment))?.lock !== true)
    .map((segment) => ({ id: segment.id, start: segment.start_ms, end: segment.end_ms, track: layout.segmentTrack(segment), track_id: segment.track_id }));
  if (moved.length === 0) return [];
  const result = moveByRange(sequence, layout, moved, stepMs, 0);
  if (!result || result.shift === 0) return [];
  return moved.map((segment) => ({ type: 'MoveSegment', segment_id: segment.id, start_ms: segment.start + result.shift, track_id: segment.track_id ?? '' }));
}

export function nudgeStep(snap: SnapSettings, shift: boolean): number {
  const base = snap.enabled && snap.gridMs > 0 ? snap.gridMs : 10;
  return shift ? base * 10 : base;
}

// --- Split, duplicate ---

const linearAt = (time_ms: number, value: unknown): Keyframe => ({ time_ms, value, easing: 'Linear' });

/** Both pieces of a segment cut at t (absolute), with boundary keyframes holding the value at the cut. */
export function splitPieces(segment: Segment, t: number, leftId: string, rightId: string): [Segment, Segment] {
  const s = t - segment.start_ms;
  const left: Segment = { ...deepCopy(segment), id: leftId, end_ms: t, automations: [] };
  const right: Segment = { ...deepCopy(segment), id: rightId, start_ms: t, automations: [] };
  for (const automation of segment.automations ?? []) {
    if (automation.keyframes.length === 0) continue;
    const value = evaluateKeyframes(automation.keyframes, s);
    const before = automation.keyframes.filter((keyframe) => keyframe.time_ms < s).map((keyframe) => deepCopy(keyframe));
    const after = automation.keyframes
      .filter((keyframe) => keyframe.time_ms > s)
      .map((keyframe) => ({ ...deepCopy(keyframe), time_ms: keyframe.time_ms - s }));
    left.automations.push({ parameter_id: automation.parameter_id, keyframes: [...before, linearAt(s, deepCopy(value))] });
    right.automations.push({ parameter_id: automation.parameter_id, keyframes: [linearAt(0, deepCopy(value)), ...after] });
  }
  return [left, right];
}

export function splitEdits(sequence: Sequence, selection: string[], t: number, newId: () => string = newItemId): { edits: TimelineEdit[]; selection: string[] } {
  const ids = new Set(selection);
  const edits: TimelineEdit[] = [];
  const pieces: string[] = [];
  for (const segment of sequence.segments) {
    if (!ids.has(segment.id) || !(segment.start_ms < t && t < segment.end_ms)) continue;
    const [left, right] = splitPieces(segment, t, newId(), newId());
    edits.push({ type: 'RemoveSegment', segment_id: segment.id }, { type: 'AddSegment', segment: left }, { type: 'AddSegment', segment: right });
    pieces.push(left.id, right.id);
  }
  return { edits, selection: pieces };
}

export function duplicateEdits(sequence: Sequence, selection: string[], newId: () => string = newItemId): { edits: TimelineEdit[]; selection: string[] } {
  const ids = new Set(selection);
  const edits: TimelineEdit[] = [];
  const copies: string[] = [];
  for (const segment of sequence.segments) {
    if (!ids.has(segment.id)) continue;
    const span = spanInShow(segment.end_ms, segment.end_ms - segment.start_ms, sequence.duration_ms);
    if (!span) continue;
    const copy: Segment = { ...deepCopy(segment), id: newId(), start_ms: span.start, end_ms: span.end };
    edits.push({ type: 'AddSegment', segment: copy });
    copies.push(copy.id);
  }
  return { edits, selection: copies };
}

// --- Paste ghost ---

export interface PasteBuffer {
  clips: Segment[];
  anchorStart: number;
  anchorTrack: number;
}

export function pasteBufferOf(sequence: Sequence, layout: TrackLayout, selection: string[]): PasteBuffer | null {
  const ids = new Set(selection);
  const clips = sequence.segments.filter((segment) => ids.has(segment.id)).map((segment) => deepCopy(segment));
  if (clips.length === 0) return null;
  let anchor = clips[0]!;
  for (const clip of clips) if (clip.start_ms < anchor.start_ms) anchor = clip;
  return { clips, anchorStart: anchor.start_ms, anchorTrack: layout.segmentTrack(anchor) };
}

export interface GhostClip {
  clip: Segment;
  start: number;
  end: number;
  track: number;
  track_id: string | null;
  collides: boolean;
}

export function ghostClips(
  sequence: Sequence,
  layout: TrackLayout,
  view: ViewState,
  buffer: PasteBuffer,
  x: number,
  y: number,
  snap: SnapSettings,
  playheadMs: number,
): GhostClip[] {
  const targets = collectSnapTargets(sequence, playheadMs);
  const time = Math.max(0, snapToTargets(xToTime(view, x), view, targets, snap, false).time);
  const track = layout.trackAt(y, view)?.index ?? buffer.anchorTrack;
  const lowest = layout.lowestIndex ?? 0;
  const highest = layout.highestIndex ?? 0;
  return buffer.clips.map((clip) => {
    const start = time + (clip.start_ms - buffer.anchorStart);
    // A clip beyond the show's end is kept empty (end = start): drawn as nothing, pasted as nothing.
    const end = spanInShow(start, clip.end_ms - clip.start_ms, sequence.duration_ms)?.end ?? start;
    const index = Math.min(highest, Math.max(lowest, track + (layout.segmentTrack(clip) - buffer.anchorTrack)));
    const trackId = layout.track(index)?.id ?? clip.track_id ?? null;
    const collides = end > start && sequence.segments.some((segment) => layout.segmentTrack(segment) === index && segment.start_ms < end && start < segment.end_ms);
    return { clip, start, end, track: index, track_id: trackId, collides };
  });
}

export function ghostBoxes(layout: TrackLayout, view: ViewState, clips: GhostClip[]): GhostBox[] {
  return clips.map((clip) => ({
    x: timeToX(view, clip.start),
    y: layout.trackTopY(clip.track, view),
    width: (clip.end - clip.start) * view.zoom_level,
    height: layout.trackHeight(clip.track),
    color: clip.clip.color,
    invalid: clip.collides,
  }));
}

/** The paste at the ghost: nothing when any clip collides or when every clip lies beyond the show's end. */
export function ghostPasteEdits(clips: GhostClip[], newId: () => string = newItemId): { edits: TimelineEdit[]; selection: string[] } | null {
  const placed = clips.filter((clip) => clip.end > clip.start);
  if (placed.length === 0 || clips.some((clip) => clip.collides)) return null;
  const edits: TimelineEdit[] = [];
  const ids: string[] = [];
  for (const clip of placed) {
    const segment: Segment = { ...deepCopy(clip.clip), id: newId(), start_ms: clip.start, end_ms: clip.end, track: clip.track, track_id: clip.track_id };
    edits.push({ type: 'AddSegment', segment });
    ids.push(segment.id);
  }
  return { edits, selection: ids };
}

// --- View ---

export function fitView(view: ViewState, durationMs: number): ViewState {
  const zoom = durationMs > 0 ? clampZoom(view.canvas_width / durationMs) : FIT_FALLBACK_ZOOM;
  return { ...view, zoom_level: zoom, scroll_offset_ms: 0 };
}

export function zoomAroundCentre(view: ViewState, factor: number): ViewState {
  const zoom = clampZoom(view.zoom_level * factor);
  const middle = xToTime(view, view.canvas_width / 2);
  return { ...view, zoom_level: zoom, scroll_offset_ms: Math.max(0, middle - view.canvas_width / 2 / zoom) };
}

export interface WheelInput {
  deltaX: number;
  deltaY: number;
  x: number;
  ctrl: boolean;
  meta: boolean;
  shift: boolean;
}

export function wheelView(view: ViewState, wheel: WheelInput, contentHeight: number, canvasHeight: number): ViewState {
  if (wheel.ctrl || wheel.meta) {
    const zoom = clampZoom(view.zoom_level * Math.exp(-wheel.deltaY * WHEEL_ZOOM_RATE));
    const time = xToTime(view, wheel.x);
    return { ...view, zoom_level: zoom, scroll_offset_ms: Math.max(0, time - wheel.x / zoom) };
  }
  if (wheel.shift || Math.abs(wheel.deltaX) > Math.abs(wheel.deltaY)) {
    const delta = (wheel.shift ? wheel.deltaY : wheel.deltaX) / view.zoom_level;
    return { ...view, scroll_offset_ms: Math.max(0, view.scroll_offset_ms + delta) };
  }
  const max = Math.max(0, contentHeight - (canvasHeight - RULER_HEIGHT));
  return { ...view, scroll_offset_y: Math.min(max, Math.max(0, view.scroll_offset_y + wheel.deltaY)) };
}

/** The view that keeps a running playhead in sight (10 % from the left), or null when it is. */
export function followPlayhead(view: ViewState, playheadMs: number): ViewState | null {
  const x = timeToX(view, playheadMs);
  if (x >= 0 && x <= view.canvas_width) return null;
  const offset = Math.max(0, playheadMs - (FOLLOW_LEFT_FRACTION * view.canvas_width) / view.zoom_level);
  return offset === view.scroll_offset_ms ? null : { ...view, scroll_offset_ms: offset };
}

// --- Tracks ---

export const TRACK_COLORS = ['#4f8cff', '#ff6b4f', '#4fd18b', '#c77dff', '#ffd23f', '#22d3ee', '#f472b6', '#a3e635'];

export function newTrackFor(sequence: Sequence | null, id: string = newTrackId()): Track {
  const tracks = sequence?.tracks ?? [];
  const index = tracks.length > 0 ? Math.max(...tracks.map((track) => track.index)) + 1 : 0;
  return makeTrack(index, id, `Spur ${index + 1}`, TRACK_COLORS[index % TRACK_COLORS.length]!);
}

export function trackHasSegments(sequence: Sequence, track: Track): boolean {
  return sequence.segments.some((segment) => segmentBelongsTo(sequence, segment, track));
}

/** The drop slot of a dragged header row: how many other rows have their middle above the pointer. */
export function reorderSlot(rows: { id: string; top: number; height: number }[], draggedId: string, pointerY: number): number {
  return rows.filter((row) => row.id !== draggedId && row.top + row.height / 2 < pointerY).length;
}

/** "ReorderTrack" when the slot moves the row, else null. `ordered` is the tracks in index order. */
export function reorderEdit(ordered: Track[], draggedId: string, slot: number): TimelineEdit | null {
  const from = ordered.findIndex((track) => track.id === draggedId);
  if (from < 0 || from === slot) return null;
  return { type: 'ReorderTrack', track_id: draggedId, to_index: slot };
}
