// Moving segments: the range rule for several segments or a change of track, and the overlap rule
// for one segment within its own track, which turns an overlap into a crossfade.
import type { TimelineEdit } from './edits';
import type { TrackLayout } from './layout';
import type { MovedSegment, Segment, Sequence, Track } from './types';

const overlaps = (aStart: number, aEnd: number, bStart: number, bEnd: number) => aStart < bEnd && bStart < aEnd;

function segmentsOnTrack(sequence: Sequence, layout: TrackLayout, index: number, skip: ReadonlySet<string>): Segment[] {
  return sequence.segments.filter((segment) => !skip.has(segment.id) && layout.segmentTrack(segment) === index);
}

/**
 * Moves `moved` by `wanted` ms with a track delta: each lands on its own track plus the delta
 * (clamped to the existing indices), the shift is clamped so that no moved segment crosses a
 * resting one, and a candidate with an overlap falls back to delta 0, then to nothing.
 */
export function moveByRange(sequence: Sequence, layout: TrackLayout, moved: MovedSegment[], wanted: number, delta: number): { edits: TimelineEdit[]; shift: number } | null {
  const lowest = layout.lowestIndex;
  const highest = layout.highestIndex;
  const movedIds = new Set(moved.map((segment) => segment.id));
  const resting = sequence.segments.filter((segment) => !movedIds.has(segment.id));
  const candidates = delta !== 0 ? [delta, 0] : [0];
  for (const candidate of candidates) {
    const targets = moved.map((segment) => {
      let index = segment.track + candidate;
      if (lowest !== null && highest !== null) index = Math.min(highest, Math.max(lowest, index));
      return index;
    });
    let lower = -Math.min(...moved.map((segment) => segment.start));
    let upper = Infinity;
    moved.forEach((segment, i) => {
      for (const other of resting) {
        if (layout.segmentTrack(other) !== targets[i]) continue;
        if (other.start_ms >= segment.end) upper = Math.min(upper, other.start_ms - segment.end);
        else if (other.end_ms <= segment.start) lower = Math.max(lower, other.end_ms - segment.start);
      }
    });
    const shift = Math.min(upper, Math.max(lower, wanted));
    const collides = moved.some((segment, i) =>
      resting.some((other) => layout.segmentTrack(other) === targets[i] && overlaps(segment.start + shift, segment.end + shift, other.start_ms, other.end_ms)),
    );
    if (collides) continue;
    const edits: TimelineEdit[] = moved.map((segment, i) => {
      const track: Track | null = layout.track(targets[i]!);
      return { type: 'MoveSegment', segment_id: segment.id, start_ms: segment.start + shift, track_id: track?.id ?? segment.track_id ?? '' };
    });
    return { edits, shift };
  }
  return null;
}

/**
 * Moves one segment within its track: it may overlap a neighbour by at most half the shorter of
 * the two lengths and never jumps over it; each overlap becomes the fades of both segments.
 */
export function moveWithOverlap(sequence: Sequence, layout: TrackLayout, moved: MovedSegment, wanted: number): { edits: TimelineEdit[]; start: number; end: number } {
  const length = moved.end - moved.start;
  let lower = -moved.start;
  let upper = Infinity;
  const others = segmentsOnTrack(sequence, layout, moved.track, new Set([moved.id]));
  for (const other of others) {
    const allowed = Math.min(length, other.end_ms - other.start_ms) / 2;
    if (moved.start <= other.start_ms) upper = Math.min(upper, other.start_ms + allowed - moved.end);
    else lower = Math.max(lower, other.end_ms - allowed - moved.start);
  }
  const shift = Math.max(-moved.start, Math.min(upper, Math.max(lower, wanted)));
  const start = Math.max(0, Math.round(moved.start + shift));
  const end = start + length;
  const track = layout.track(moved.track);
  const edits: TimelineEdit[] = [{ type: 'MoveSegment', segment_id: moved.id, start_ms: start, track_id: track?.id ?? moved.track_id ?? '' }];
  const self = sequence.segments.find((segment) => segment.id === moved.id);
  let own = self ? { ...self.transition } : null;
  let overlapped = false;
  for (const other of others) {
    const overlap = Math.round(Math.min(end, other.end_ms) - Math.max(start, other.start_ms));
    if (overlap <= 0) continue;
    overlapped = true;
    const before = start < other.start_ms;
    if (own) own = before ? { ...own, fade_out_ms: overlap } : { ...own, fade_in_ms: overlap };
    const transition = before ? { ...other.transition, fade_in_ms: overlap } : { ...other.transition, fade_out_ms: overlap };
    edits.push({ type: 'SetSegmentTransition', segment_id: other.id, transition });
  }
  if (overlapped && own) edits.push({ type: 'SetSegmentTransition', segment_id: moved.id, transition: own });
  return { edits, start, end };
}
