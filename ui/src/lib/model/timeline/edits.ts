// The timeline's edit records and their local application. `applyEdit` never changes its input:
// the host keeps the old sequence for undo and stores the new one.
import type { Automation, Keyframe, Marker, Segment, Sequence, Track, Transition } from '../sequence-edits';

export type TrackChanges = Partial<Pick<Track, 'name' | 'mute' | 'solo' | 'lock' | 'height_override'>>;
export type SegmentChanges = Partial<
  Pick<Segment, 'label' | 'start_ms' | 'end_ms' | 'track_id' | 'blend_mode' | 'opacity' | 'color' | 'target_fixture_ids' | 'loop_dauer_ms'>
>;
export type KeyframeChanges = Partial<Pick<Keyframe, 'time_ms' | 'value' | 'easing'>> & { interp?: string };

export type TimelineEdit =
  | { type: 'AddTrack'; track: Track }
  | { type: 'RemoveTrack'; track_id: string; mode: 'cascade' }
  | { type: 'UpdateTrack'; track_id: string; changes: TrackChanges }
  | { type: 'ReorderTrack'; track_id: string; to_index: number }
  | { type: 'AddSegment'; segment: Segment }
  | { type: 'RemoveSegment'; segment_id: string }
  | { type: 'MoveSegment'; segment_id: string; start_ms: number; track_id: string }
  | { type: 'UpdateSegment'; segment_id: string; changes: SegmentChanges }
  | { type: 'SetSegmentTransition'; segment_id: string; transition: Transition }
  | { type: 'AddKeyframe'; segment_id: string; parameter_id: string; keyframe: Keyframe }
  | { type: 'RemoveKeyframe'; segment_id: string; parameter_id: string; time_ms: number }
  | { type: 'UpdateKeyframe'; segment_id: string; parameter_id: string; index: number; changes: KeyframeChanges }
  | { type: 'AddMarker'; marker: Marker }
  | { type: 'UpdateMarker'; marker_id: string; changes: Partial<Pick<Marker, 'label' | 'time_ms'>> }
  | { type: 'RemoveMarker'; marker_id: string };

const TRACK_FIELDS = ['name', 'mute', 'solo', 'lock', 'height_override'] as const;
const SEGMENT_FIELDS = ['label', 'start_ms', 'end_ms', 'track_id', 'blend_mode', 'opacity', 'color', 'target_fixture_ids', 'loop_dauer_ms'] as const;
const KEYFRAME_FIELDS = ['time_ms', 'value', 'easing', 'interp'] as const;
const MARKER_FIELDS = ['label', 'time_ms'] as const;

export function deepCopy<T>(value: T): T {
  try {
    return structuredClone(value);
  } catch {
    return JSON.parse(JSON.stringify(value)) as T;
  }
}

function pick<T extends object>(target: T, changes: object, fields: readonly string[]): void {
  for (const field of fields) {
    if (Object.prototype.hasOwnProperty.call(changes, field)) {
      (target as Record<string, unknown>)[field] = deepCopy((changes as Record<string, unknown>)[field]);
    }
  }
}

const byTime = (a: Keyframe, b: Keyframe) => a.time_ms - b.time_ms;

/** Whether a segment belongs to a track: by `track_id`, or by number when it names no track. */
export function segmentBelongsTo(sequence: Sequence, segment: Segment, track: Track): boolean {
  if (segment.track_id && sequence.tracks.some((candidate) => candidate.id === segment.track_id)) return segment.track_id === track.id;
  return segment.track === track.index;
}

function renumber(tracks: Track[]): Track[] {
  return tracks.map((track, index) => ({ ...track, index }));
}

function apply(sequence: Sequence, edit: TimelineEdit): void {
  const segment = 'segment_id' in edit ? sequence.segments.find((candidate) => candidate.id === edit.segment_id) : undefined;
  switch (edit.type) {
    case 'AddTrack':
      sequence.tracks.push(deepCopy(edit.track));
      return;
    case 'RemoveTrack': {
      const track = sequence.tracks.find((candidate) => candidate.id === edit.track_id);
      if (!track) return;
      sequence.segments = sequence.segments.filter((candidate) => !segmentBelongsTo(sequence, candidate, track));
      const rest = sequence.tracks.filter((candidate) => candidate !== track).sort((a, b) => a.index - b.index);
      sequence.tracks = renumber(rest);
      return;
    }
    case 'UpdateTrack': {
      const track = sequence.tracks.find((candidate) => candidate.id === edit.track_id);
      if (track) pick(track, edit.changes, TRACK_FIELDS);
      return;
    }
    case 'ReorderTrack': {
      const ordered = [...sequence.tracks].sort((a, b) => a.index - b.index);
      const from = ordered.findIndex((candidate) => candidate.id === edit.track_id);
      if (from < 0) return;
      const [moved] = ordered.splice(from, 1);
      const to = Math.min(ordered.length, Math.max(0, Math.round(edit.to_index)));
      ordered.splice(to, 0, moved!);
      sequence.tracks = renumber(ordered);
      return;
    }
    case 'AddSegment':
      sequence.segments.push(deepCopy(edit.segment));
      return;
    case 'RemoveSegment':
      sequence.segments = sequence.segments.filter((candidate) => candidate.id !== edit.segment_id);
      return;
    case 'MoveSegment':
      if (!segment) return;
      segment.end_ms = edit.start_ms + (segment.end_ms - segment.start_ms);
      segment.start_ms = edit.start_ms;
      segment.track_id = edit.track_id;
      return;
    case 'UpdateSegment':
      if (!segment) return;
      pick(segment, edit.changes, SEGMENT_FIELDS);
      if (segment.loop_dauer_ms === 0) segment.loop_dauer_ms = null;
      return;
    case 'SetSegmentTransition':
      if (segment) segment.transition = deepCopy(edit.transition);
      return;
    case 'AddKeyframe': {
      if (!segment) return;
      segment.automations ??= [];
      let automation = segment.automations.find((candidate) => candidate.parameter_id === edit.parameter_id);
      if (!automation) {
        automation = { parameter_id: edit.parameter_id, keyframes: [] };
        segment.automations.push(automation);
      }
      // One value per time: a keyframe at a time that has one already replaces it.
      automation.keyframes = automation.keyframes.filter((keyframe) => keyframe.time_ms !== edit.keyframe.time_ms);
      automation.keyframes.push(deepCopy(edit.keyframe));
      automation.keyframes.sort(byTime);
      return;
    }
    case 'RemoveKeyframe': {
      const automation = segment?.automations?.find((candidate) => candidate.parameter_id === edit.parameter_id);
      if (!segment || !automation) return;
      automation.keyframes = automation.keyframes.filter((keyframe) => keyframe.time_ms !== edit.time_ms);
      segment.automations = segment.automations.filter((candidate: Automation) => candidate.keyframes.length > 0);
      return;
    }
    case 'UpdateKeyframe': {
      const automation = segment?.automations?.find((candidate) => candidate.parameter_id === edit.parameter_id);
      const keyframe = automation?.keyframes[edit.index];
      if (!automation || !keyframe) return;
      pick(keyframe, edit.changes, KEYFRAME_FIELDS);
      if ('time_ms' in edit.changes) automation.keyframes.sort(byTime);
      return;
    }
    case 'AddMarker':
      sequence.markers.push(deepCopy(edit.marker));
      return;
    case 'UpdateMarker': {
      const marker = sequence.markers.find((candidate) => candidate.id === edit.marker_id);
      if (marker) pick(marker, edit.changes, MARKER_FIELDS);
      return;
    }
    case 'RemoveMarker':
      sequence.markers = sequence.markers.filter((candidate) => candidate.id !== edit.marker_id);
      return;
  }
}

/**
 * The sequence after one edit, on a deep copy; every segment's `track` number then follows the
 * index of the track its `track_id` names. Edits naming something missing change nothing.
 */
export function applyEdit(sequence: Sequence, edit: TimelineEdit): Sequence {
  const copy = deepCopy(sequence);
  copy.tracks ??= [];
  copy.segments ??= [];
  copy.markers ??= [];
  apply(copy, edit);
  const indexById = new Map(copy.tracks.map((track) => [track.id, track.index]));
  for (const segment of copy.segments) {
    const index = segment.track_id ? indexById.get(segment.track_id) : undefined;
    if (index !== undefined) segment.track = index;
  }
  return copy;
}

export function applyEdits(sequence: Sequence, edits: TimelineEdit[]): Sequence {
  return edits.reduce(applyEdit, sequence);
}
