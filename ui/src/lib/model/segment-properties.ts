// The segment properties panel's pure side: shared values over a selection, the target fixture
// description, the typed start and end rules, parameter values and the gesture rule that makes one
// slider drag one undo step while every movement still reaches the engine.
import type { Segment, Sequence, Track } from './sequence-edits';

export const MIXED = Symbol('mixed');
export type Common<T> = T | typeof MIXED;

/** The value every segment shares, or MIXED; undefined for an empty list. */
export function common<T>(segments: Segment[], read: (segment: Segment) => T): Common<T> | undefined {
  if (segments.length === 0) return undefined;
  const first = read(segments[0]!);
  const key = JSON.stringify(first);
  for (const segment of segments.slice(1)) if (JSON.stringify(read(segment)) !== key) return MIXED;
  return first;
}

export function trackOf(sequence: Sequence | null, segment: Segment): Track | undefined {
  const tracks = sequence?.tracks ?? [];
  return (segment.track_id ? tracks.find((track) => track.id === segment.track_id) : undefined) ?? tracks.find((track) => track.index === segment.track);
}

export type TargetDescription =
  | { kind: 'own'; ids: string[] }
  | { kind: 'track'; ids: string[] }
  | { kind: 'global' }
  | { kind: 'allOwn' }
  | { kind: 'mixed' };

const hasOwn = (segment: Segment) => Array.isArray(segment.target_fixture_ids) && segment.target_fixture_ids.length > 0;

/** Segment first, then its track, then all fixtures; for several: all own, none own, or mixed. */
export function describeTargets(sequence: Sequence | null, segments: Segment[]): TargetDescription {
  if (segments.length === 1) {
    const segment = segments[0]!;
    if (hasOwn(segment)) return { kind: 'own', ids: segment.target_fixture_ids! };
    const track = trackOf(sequence, segment);
    if (track && track.target_fixture_ids.length > 0) return { kind: 'track', ids: track.target_fixture_ids };
    return { kind: 'global' };
  }
  const own = segments.filter(hasOwn).length;
  if (own === segments.length) return { kind: 'allOwn' };
  if (own === 0) return { kind: 'global' };
  return { kind: 'mixed' };
}

export const anyOwnTargets = (segments: Segment[]) => segments.some(hasOwn);

/** A typed start in seconds as ms, taken only when before the end; else null. */
export function startFromField(segment: Segment, seconds: number): number | null {
  if (!Number.isFinite(seconds)) return null;
  const start = Math.max(0, Math.round(seconds * 1000));
  return start < segment.end_ms && start !== segment.start_ms ? start : null;
}

/** A typed end in seconds as ms, taken only when after the start; else null. */
export function endFromField(segment: Segment, seconds: number): number | null {
  if (!Number.isFinite(seconds)) return null;
  const end = Math.max(0, Math.round(seconds * 1000));
  return end > segment.start_ms && end !== segment.end_ms ? end : null;
}

/** A typed fade in ms; an empty field counts as 0. */
export const fadeFromField = (ms: number) => (Number.isFinite(ms) ? Math.max(0, Math.round(ms)) : 0);

/** The {"Color"} value of a picked hex colour. */
export function colorValue(hex: string): { Color: { r: number; g: number; b: number; a: number; w: number; ct: number } } {
  const digits = /^#?([0-9a-f]{6})$/i.exec(hex.trim())?.[1] ?? 'ffffff';
  const [r, g, b] = [0, 2, 4].map((i) => parseInt(digits.slice(i, i + 2), 16) / 255) as [number, number, number];
  return { Color: { r, g, b, a: 1, w: 0, ct: 0.5 } };
}

export interface GestureStore {
  beginDragSnapshot(): void;
  endDragSnapshot(): void;
}

export interface DelayTimers {
  set: (fn: () => void, ms: number) => unknown;
  clear: (handle: unknown) => void;
}
const browserTimers: DelayTimers = { set: (fn, ms) => setTimeout(fn, ms), clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) };

/**
 * One undo step per gesture: the first movement opens a group (one snapshot, then none), the
 * release or leaving the control closes it; a control without a release event (a colour picker)
 * closes it after a quiet period. Movements in between change the sequence freely.
 */
export class Gesture {
  private open = false;
  private idle: unknown = null;
  constructor(
    private readonly store: GestureStore,
    private readonly timers: DelayTimers = browserTimers,
  ) {}
  get active(): boolean {
    return this.open;
  }
  move(idleEndMs?: number): void {
    if (!this.open) {
      this.open = true;
      this.store.beginDragSnapshot();
    }
    if (this.idle !== null) this.timers.clear(this.idle);
    this.idle = idleEndMs === undefined ? null : this.timers.set(() => this.end(), idleEndMs);
  }
  end(): void {
    if (this.idle !== null) this.timers.clear(this.idle);
    this.idle = null;
    if (!this.open) return;
    this.open = false;
    this.store.endDragSnapshot();
  }
}

/** The panel's send rule: the whole sequence 300 ms after the last change; never cancelled. */
export class DelayedSync {
  private timer: unknown = null;
  constructor(
    private readonly send: () => void,
    private readonly timers: DelayTimers = browserTimers,
    private readonly delayMs = 300,
  ) {}
  touch(): void {
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = this.timers.set(() => {
      this.timer = null;
      this.send();
    }, this.delayMs);
  }
}

/** The picker's place: at the anchor, kept at least 8 px inside the window. */
export function placePicker(x: number, y: number, width: number, height: number, windowWidth: number, windowHeight: number): { left: number; top: number } {
  const margin = 8;
  const left = Math.max(margin, Math.min(x, windowWidth - width - margin));
  const top = Math.max(margin, Math.min(y, windowHeight - height - margin));
  return { left, top };
}
