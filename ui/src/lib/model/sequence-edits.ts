// Pure sequence arithmetic for the sequence store: new tracks and segments, the sanitised form that
// goes to the back end, normalising a loaded sequence, the crossfade rule, perfect loops of the
// periodic built-in effects, splitting, pasting and duplicating. Every function returns new values
// and leaves its arguments untouched.
import { spanInShow } from './timeline/show-span';

export interface Keyframe {
  time_ms: number;
  value: unknown;
  easing: string;
  [key: string]: unknown;
}
export interface Automation {
  parameter_id: string;
  keyframes: Keyframe[];
}
export interface Transition {
  fade_in_ms: number;
  fade_out_ms: number;
  fade_in_easing: string;
  fade_out_easing: string;
}
export interface EffectDefinitionLike {
  id?: string;
  metadata?: { name?: string; [key: string]: unknown };
  parameter?: { id: string; typ?: unknown; [key: string]: unknown }[];
  computation?: { effect_id?: string; [key: string]: unknown };
  [key: string]: unknown;
}
export interface Segment {
  id: string;
  label: string;
  effect_definition: EffectDefinitionLike;
  start_ms: number;
  end_ms: number;
  track: number;
  track_id?: string | null;
  blend_mode: string;
  opacity: number;
  transition: Transition;
  parameter: Record<string, unknown>;
  automations: Automation[];
  color: string;
  target_fixture_ids?: string[] | null;
  loop_dauer_ms?: number | null;
  [key: string]: unknown;
}
export interface Track {
  id: string;
  index: number;
  name: string;
  color: string;
  mute: boolean;
  solo: boolean;
  lock: boolean;
  expanded: boolean;
  height_override: number | null;
  target_fixture_ids: string[];
  [key: string]: unknown;
}
export interface Marker {
  id: string;
  time_ms: number;
  label: string;
  color: string;
  kind: string;
}
export interface Soundtrack {
  path: string;
  name: string;
  offset_ms: number;
  duration_ms: number;
  muted?: boolean;
  [key: string]: unknown;
}
export interface Sequence {
  id: string;
  label: string;
  duration_ms: number;
  bpm: number | null;
  segments: Segment[];
  loop_active: boolean;
  loop_crossfade_ms?: number;
  tracks: Track[];
  markers: Marker[];
  soundtrack?: Soundtrack | null;
  [key: string]: unknown;
}

export const PALETTE = ['#6366f1', '#f43f5e', '#10b981', '#f59e0b', '#8b5cf6', '#06b6d4', '#ec4899', '#84cc16'];
export const ZOOM_MIN = 0.005;
export const ZOOM_MAX = 4;
export const UNDO_LIMIT = 50;
export const LOOP_MARKER_COLOR = '#fbbf24';
export const MARKER_COLOR = '#06b6d4';

export const clampZoom = (zoom: number) => Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, zoom));
export const markerColor = (kind: string) => (kind === 'LoopStart' || kind === 'LoopEnd' ? LOOP_MARKER_COLOR : MARKER_COLOR);

export function uuid(): string {
  return globalThis.crypto.randomUUID();
}

/** A track of the given name and colour as it starts: heard, unlocked, folded, default height, no fixtures. */
export function makeTrack(index: number, id: string, name: string, color: string): Track {
  return {
    id,
    index,
    name,
    color,
    mute: false,
    solo: false,
    lock: false,
    expanded: false,
    height_override: null,
    target_fixture_ids: [],
  };
}

export function newTrack(index: number, id: string = uuid()): Track {
  return makeTrack(index, id, `Track ${index + 1}`, PALETTE[((index % 8) + 8) % 8]!);
}

export function newSequence(label: string, durationMs: number, id: string = uuid()): Sequence {
  return {
    id,
    label,
    duration_ms: durationMs,
    bpm: 120,
    segments: [],
    loop_active: false,
    loop_crossfade_ms: 0,
    tracks: [newTrack(0)],
    markers: [],
  };
}

/** Rounded and at least 0; kept only below the duration, else 0. */
export function crossfadeFor(value: number, durationMs: number): number {
  const rounded = Math.max(0, Math.round(Number.isFinite(value) ? value : 0));
  return rounded < durationMs ? rounded : 0;
}

const round = (value: unknown) => Math.round(Number(value) || 0);
const roundOrKeep = (value: unknown) => (value === undefined || value === null ? value : round(value));

/** A copy in which every time and index is a whole number. */
export function sanitizedSequence(sequence: Sequence): Sequence {
  const soundtrack = sequence.soundtrack
    ? { ...sequence.soundtrack, offset_ms: round(sequence.soundtrack.offset_ms), duration_ms: round(sequence.soundtrack.duration_ms) }
    : null;
  return {
    ...sequence,
    duration_ms: round(sequence.duration_ms),
    loop_crossfade_ms: round(sequence.loop_crossfade_ms ?? 0),
    tracks: sequence.tracks.map((track) => ({
      ...track,
      index: round(track.index),
      height_override: track.height_override === null || track.height_override === undefined ? null : round(track.height_override),
    })),
    segments: sequence.segments.map((segment) => {
      const copy: Segment = {
        ...segment,
        track: round(segment.track),
        start_ms: round(segment.start_ms),
        end_ms: round(segment.end_ms),
        transition: {
          ...segment.transition,
          fade_in_ms: round(segment.transition?.fade_in_ms),
          fade_out_ms: round(segment.transition?.fade_out_ms),
        },
        automations: (segment.automations ?? []).map((automation) => ({
          ...automation,
          keyframes: automation.keyframes.map((keyframe) => ({ ...keyframe, time_ms: round(keyframe.time_ms) })),
        })),
      };
      if ('loop_dauer_ms' in segment) copy.loop_dauer_ms = roundOrKeep(segment.loop_dauer_ms) as number | null | undefined;
      return copy;
    }),
    markers: (sequence.markers ?? []).map((marker) => ({ ...marker, time_ms: round(marker.time_ms) })),
    soundtrack,
  };
}

/** A loaded sequence with tracks for every segment, segment track ids that match, the crossfade rule. */
export function normalizeSequence(input: Sequence): Sequence {
  const segments = Array.isArray(input.segments) ? input.segments : [];
  let tracks: Track[];
  if (Array.isArray(input.tracks) && input.tracks.length > 0) {
    tracks = input.tracks.map((track) => ({
      ...track,
      index: round(track.index),
      height_override: track.height_override === null || track.height_override === undefined ? null : round(track.height_override),
      target_fixture_ids: track.target_fixture_ids ?? [],
    }));
  } else {
    const used = segments.length === 0 ? [0] : [...new Set(segments.map((segment) => segment.track))].sort((a, b) => a - b);
    tracks = used.map((index) => newTrack(index));
  }
  const normalized = segments.map((segment) => {
    const named = tracks.find((track) => track.id === segment.track_id);
    if (named && named.index === segment.track) return segment;
    let track = tracks.find((candidate) => candidate.index === segment.track);
    if (!track) {
      track = newTrack(segment.track);
      tracks = [...tracks, track];
    }
    return { ...segment, track_id: track.id };
  });
  return {
    ...input,
    segments: normalized,
    tracks,
    markers: Array.isArray(input.markers) ? input.markers : [],
    loop_crossfade_ms: crossfadeFor(input.loop_crossfade_ms ?? 0, input.duration_ms),
  };
}

/** The id of the track with that index, inserting a new one (tracks kept sorted by index) when missing. */
export function ensureTrackIn(sequence: Sequence, index: number): { sequence: Sequence; id: string } {
  const found = sequence.tracks.find((track) => track.index === index);
  if (found) return { sequence, id: found.id };
  const track = newTrack(index);
  const tracks = [...sequence.tracks, track].sort((a, b) => a.index - b.index);
  return { sequence: { ...sequence, tracks }, id: track.id };
}

// --- Perfect loops ---

export interface LoopEntry {
  k: number;
  speed: string;
}
const LOOP_TABLE: Record<string, LoopEntry> = {
  regenbogen: { k: 6, speed: 'geschwindigkeit' },
  welle: { k: 1, speed: 'geschwindigkeit' },
  atmen: { k: 1, speed: 'geschwindigkeit' },
  polizei: { k: 1, speed: 'geschwindigkeit' },
  farbjagd: { k: 1, speed: 'geschwindigkeit' },
  farbwechsel: { k: 3, speed: 'geschwindigkeit' },
  scanner: { k: 4 * Math.PI, speed: 'geschwindigkeit' },
  komet: { k: 2, speed: 'geschwindigkeit' },
  farbverlauf: { k: 1, speed: 'geschwindigkeit' },
  blitz: { k: 1, speed: 'frequenz' },
  stroboskop: { k: 1, speed: 'frequenz' },
  plasma: { k: 1, speed: 'geschwindigkeit' },
  plasma2d: { k: 1, speed: 'geschwindigkeit' },
  regenbogen2d: { k: 2, speed: 'geschwindigkeit' },
  welle2d: { k: 1, speed: 'geschwindigkeit' },
};

export function effectIdOf(segment: Segment): string | undefined {
  const definition = segment.effect_definition;
  return definition?.computation?.effect_id ?? definition?.id;
}

export function loopEntry(segment: Segment): LoopEntry | null {
  const id = effectIdOf(segment);
  return id !== undefined && Object.prototype.hasOwnProperty.call(LOOP_TABLE, id) ? LOOP_TABLE[id]! : null;
}

const floatOf = (value: unknown): number | null => {
  if (value && typeof value === 'object' && 'Float' in value) {
    const number = (value as { Float: unknown }).Float;
    return typeof number === 'number' ? number : null;
  }
  return null;
};

/** The segment's speed: its own Float value, else the definition's Float default, else 1. */
export function segmentSpeed(segment: Segment, parameterId: string): number {
  const own = floatOf(segment.parameter?.[parameterId]);
  if (own !== null) return own;
  const definition = segment.effect_definition?.parameter?.find((parameter) => parameter.id === parameterId);
  const typ = definition?.typ as { Float?: { default?: unknown } } | undefined;
  if (typ && typeof typ === 'object' && typ.Float && typeof typ.Float.default === 'number') return typ.Float.default;
  return 1;
}

export function perfectLoopMs(segment: Segment, speed?: number): number | null {
  const entry = loopEntry(segment);
  if (!entry) return null;
  const v = speed ?? segmentSpeed(segment, entry.speed);
  if (!(v > 0)) return null;
  let ms = Math.round((entry.k / v) * 1000);
  if (ms <= 0) return null;
  while (ms < 100) ms *= 2;
  return ms;
}

/** Speed and loop length so that a whole number of cycles fills the segment; null for no length. */
export function fitLoop(segment: Segment): { cycles: number; speed: number; loop_ms: number } | null {
  const entry = loopEntry(segment);
  if (!entry) return null;
  const t = (segment.end_ms - segment.start_ms) / 1000;
  if (!(t > 0)) return null;
  const speed = segmentSpeed(segment, entry.speed);
  const period = speed > 0 ? entry.k / speed : t;
  const cycles = Math.max(1, Math.round(t / period));
  return { cycles, speed: (cycles * entry.k) / t, loop_ms: Math.round((t / cycles) * 1000) };
}

/** The segment with its loop fitted to its length (speed and `loop_dauer_ms`), or unchanged. */
export function withFittedLoop(segment: Segment): Segment {
  const entry = loopEntry(segment);
  const fit = fitLoop(segment);
  if (!entry || !fit) return segment;
  return { ...segment, loop_dauer_ms: fit.loop_ms, parameter: { ...segment.parameter, [entry.speed]: { Float: fit.speed } } };
}

// --- Segment edits ---

/** Ends each given segment at p and appends its remainder from p; answers the new sequence and new ids. */
export function splitAt(sequence: Sequence, ids: string[], p: number): { sequence: Sequence; created: Segment[] } {
  const created: Segment[] = [];
  const segments = sequence.segments.map((segment) => {
    if (!ids.includes(segment.id) || !(segment.start_ms < p && p < segment.end_ms)) return segment;
    const cut = p - segment.start_ms;
    const before = (segment.automations ?? [])
      .map((automation) => ({ ...automation, keyframes: automation.keyframes.filter((keyframe) => keyframe.time_ms < cut) }))
      .filter((automation) => automation.keyframes.length > 0);
    const after = (segment.automations ?? [])
      .map((automation) => ({
        ...automation,
        keyframes: automation.keyframes
          .filter((keyframe) => keyframe.time_ms >= cut)
          .map((keyframe) => ({ ...keyframe, time_ms: keyframe.time_ms - cut })),
      }))
      .filter((automation) => automation.keyframes.length > 0);
    created.push({ ...structuredClone(segment), id: uuid(), start_ms: p, end_ms: segment.end_ms, automations: after });
    return { ...segment, end_ms: p, automations: before };
  });
  return { sequence: { ...sequence, segments: [...segments, ...created] }, created };
}

/** Copies shifted so that the earliest starts at t; copies that would end at or before their start are left out. */
export function pastedCopies(clipboard: Segment[], t: number, durationMs: number): Segment[] {
  if (clipboard.length === 0) return [];
  const earliest = Math.min(...clipboard.map((segment) => segment.start_ms));
  const pasted: Segment[] = [];
  for (const segment of clipboard) {
    const length = segment.end_ms - segment.start_ms;
    const span = spanInShow(Math.max(0, segment.start_ms - earliest + t), length, durationMs);
    if (span) pasted.push({ ...structuredClone(segment), id: uuid(), start_ms: span.start, end_ms: span.end });
  }
  return pasted;
}

/** A copy of each segment starting at its end with the same length, capped at the duration; none that would be empty. */
export function duplicatedCopies(segments: Segment[], durationMs: number): Segment[] {
  const copies: Segment[] = [];
  for (const segment of segments) {
    const span = spanInShow(segment.end_ms, segment.end_ms - segment.start_ms, durationMs);
    if (span) copies.push({ ...structuredClone(segment), id: uuid(), start_ms: span.start, end_ms: span.end });
  }
  return copies;
}

/** Parses a stored sequence text; null when it is not an object. */
export function parseSequenceText(text: string | null | undefined): Sequence | null {
  if (typeof text !== 'string' || text === '') return null;
  try {
    const value = JSON.parse(text) as unknown;
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as Sequence) : null;
  } catch {
    return null;
  }
}
