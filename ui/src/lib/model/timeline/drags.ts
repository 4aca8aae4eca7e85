// Drags: what a pointer-down starts (by what it hit) and what each pointer position of the drag
// means (edits, a seek, or a marquee selection), with the guide lines to draw.
import { MIN_SEGMENT_MS, clampTrackHeight } from './constants';
import type { TimelineEdit } from './edits';
import { segmentRect } from './hit-test';
import type { TrackLayout } from './layout';
import { xToTime } from './mapping';
import { moveByRange, moveWithOverlap } from './moves';
import { collectSnapTargets, matchGuides, snapShiftForSpan, snapToTargets } from './snapping';
import type { DragResult, DragState, HitResult, Modifiers, MovedSegment, Rect, Sequence, SnapSettings, ViewState } from './types';

export interface DragContext {
  view: ViewState;
  layout: TrackLayout;
  sequence: Sequence;
  selection: string[];
  snap: SnapSettings;
  /** The locally dragged playhead while the user moves it, else the host's. */
  playheadMs: number;
}

function isLockedTrack(layout: TrackLayout, index: number): boolean {
  return layout.track(index)?.lock === true;
}

export function dragStart(hit: HitResult, x: number, y: number, context: DragContext, modifiers: Modifiers): DragState | null {
  const { sequence, layout, playheadMs } = context;
  switch (hit.kind) {
    case 'track-resize':
      return { kind: 'track_resize', startY: y, trackIndex: hit.track_index, height: layout.trackHeight(hit.track_index) };
    case 'ruler':
      return { kind: 'playhead', targets: collectSnapTargets(sequence, playheadMs) };
    case 'marker': {
      const marker = sequence.markers.find((candidate) => candidate.id === hit.marker_id);
      if (!marker) return null;
      return { kind: 'marker_drag', markerId: marker.id, startX: x, time: marker.time_ms, targets: collectSnapTargets(sequence, playheadMs) };
    }
    case 'segment': {
      const segment = sequence.segments.find((candidate) => candidate.id === hit.segment_id);
      if (!segment || isLockedTrack(layout, layout.segmentTrack(segment))) return null;
      if (hit.zone === 'fade_in' || hit.zone === 'fade_out') {
        return { kind: hit.zone, segmentId: segment.id, start: segment.start_ms, end: segment.end_ms, transition: { ...segment.transition } };
      }
      if (hit.zone === 'links' || hit.zone === 'rechts') {
        return {
          kind: hit.zone === 'links' ? 'resize_links' : 'resize_rechts',
          startX: x,
          segmentId: segment.id,
          start: segment.start_ms,
          end: segment.end_ms,
          targets: collectSnapTargets(sequence, playheadMs, new Set([segment.id])),
        };
      }
      // Segments of locked tracks stay where they are, also when they are selected.
      const ids = new Set([...context.selection, segment.id]);
      const moved: MovedSegment[] = sequence.segments
        .filter((candidate) => ids.has(candidate.id) && !isLockedTrack(layout, layout.segmentTrack(candidate)))
        .map((candidate) => ({
          id: candidate.id,
          start: candidate.start_ms,
          end: candidate.end_ms,
          track: layout.segmentTrack(candidate),
          track_id: candidate.track_id,
        }));
      return {
        kind: 'move',
        startX: x,
        startY: y,
        segmentId: segment.id,
        moved,
        targets: collectSnapTargets(sequence, playheadMs, new Set(moved.map((entry) => entry.id))),
      };
    }
    case 'empty':
      return { kind: 'marquee', startX: x, startY: y, additive: modifiers.shift || modifiers.ctrl || modifiers.meta, initial: [...context.selection] };
    case 'marker-lane':
      return null;
  }
}

/** Same-track neighbours of a resized segment, by their relation to its initial span. */
function neighbours(context: DragContext, segmentId: string) {
  const segment = context.sequence.segments.find((candidate) => candidate.id === segmentId);
  if (!segment) return [];
  const track = context.layout.segmentTrack(segment);
  return context.sequence.segments.filter((other) => other.id !== segmentId && context.layout.segmentTrack(other) === track);
}

export function dragMove(drag: DragState, x: number, y: number, context: DragContext, modifiers: Modifiers): DragResult {
  const { view, snap, sequence, layout } = context;
  const bypass = modifiers.shift;
  switch (drag.kind) {
    case 'playhead': {
      const time = Math.max(0, xToTime(view, x));
      return { seek: Math.max(0, snapToTargets(time, view, drag.targets, snap, bypass).time) };
    }
    case 'resize_links': {
      const dx = (x - drag.startX) / view.zoom_level;
      let start = snapToTargets(drag.start + dx, view, drag.targets, snap, bypass).time;
      // A neighbour that already overlaps (a crossfade) holds the edge where it is, never further in.
      let bound = 0;
      for (const other of neighbours(context, drag.segmentId)) {
        if (other.end_ms <= drag.end) bound = Math.max(bound, Math.min(other.end_ms, drag.start));
      }
      start = Math.max(start, bound);
      start = Math.min(start, drag.end - MIN_SEGMENT_MS);
      start = Math.max(start, 0);
      return { edits: [{ type: 'UpdateSegment', segment_id: drag.segmentId, changes: { start_ms: start } }], guides: matchGuides([start], drag.targets, view) };
    }
    case 'resize_rechts': {
      const dx = (x - drag.startX) / view.zoom_level;
      let end = snapToTargets(drag.end + dx, view, drag.targets, snap, bypass).time;
      let bound = Infinity;
      for (const other of neighbours(context, drag.segmentId)) {
        if (other.start_ms >= drag.start) bound = Math.min(bound, Math.max(other.start_ms, drag.end));
      }
      end = Math.min(end, bound);
      end = Math.max(end, drag.start + MIN_SEGMENT_MS);
      return { edits: [{ type: 'UpdateSegment', segment_id: drag.segmentId, changes: { end_ms: end } }], guides: matchGuides([end], drag.targets, view) };
    }
    case 'fade_in':
    case 'fade_out': {
      const length = drag.end - drag.start;
      const time = xToTime(view, x);
      const transition = { ...drag.transition };
      if (drag.kind === 'fade_in') {
        const wanted = Math.max(0, time - drag.start);
        transition.fade_in_ms = Math.round(Math.min(wanted, Math.max(0, length - (drag.transition.fade_out_ms ?? 0))));
      } else {
        const wanted = Math.max(0, drag.end - time);
        transition.fade_out_ms = Math.round(Math.min(wanted, Math.max(0, length - (drag.transition.fade_in_ms ?? 0))));
      }
      return { edits: [{ type: 'SetSegmentTransition', segment_id: drag.segmentId, transition }] };
    }
    case 'track_resize': {
      const track = layout.track(drag.trackIndex);
      if (!track) return { edits: [] };
      const height = clampTrackHeight(drag.height + (y - drag.startY));
      return { edits: [{ type: 'UpdateTrack', track_id: track.id, changes: { height_override: Math.round(height) } }] };
    }
    case 'marker_drag': {
      const dx = (x - drag.startX) / view.zoom_level;
      const time = snapToTargets(drag.time + dx, view, drag.targets, { ...snap, gridMs: 0 }, bypass).time;
      return { edits: [{ type: 'UpdateMarker', marker_id: drag.markerId, changes: { time_ms: Math.max(0, time) } }] };
    }
    case 'marquee': {
      const marquee: Rect = {
        x: Math.min(drag.startX, x),
        y: Math.min(drag.startY, y),
        width: Math.abs(x - drag.startX),
        height: Math.abs(y - drag.startY),
      };
      const inside = sequence.segments
        .filter((segment) => {
          const rect = segmentRect(view, layout, segment);
          return rect.x < marquee.x + marquee.width && marquee.x < rect.x + rect.width && rect.y < marquee.y + marquee.height && marquee.y < rect.y + rect.height;
        })
        .map((segment) => segment.id);
      const selection = drag.additive ? [...new Set([...drag.initial, ...inside])] : inside;
      return { marquee, selection };
    }
    case 'move':
      return moveDrag(drag, x, y, context, bypass);
  }
}

function moveDrag(drag: Extract<DragState, { kind: 'move' }>, x: number, y: number, context: DragContext, bypass: boolean): DragResult {
  const { view, layout, sequence, snap } = context;
  const grabbed = drag.moved.find((entry) => entry.id === drag.segmentId);
  if (!grabbed) return { edits: [] };
  const dx = (x - drag.startX) / view.zoom_level;
  const wanted = dx + snapShiftForSpan(grabbed.start + dx, grabbed.end + dx, view, drag.targets, snap, bypass);
  const target = layout.biasedTrackAt(y, view, grabbed.track);
  const delta = target ? target.index - grabbed.track : 0;
  if (drag.moved.length === 1 && delta === 0) {
    const { edits, start, end } = moveWithOverlap(sequence, layout, grabbed, wanted);
    return { edits, guides: matchGuides([start, end], drag.targets, view) };
  }
  const result = moveByRange(sequence, layout, drag.moved, wanted, delta);
  if (!result) return { edits: [] };
  return { edits: result.edits, guides: matchGuides([grabbed.start + result.shift, grabbed.end + result.shift], drag.targets, view) };
}
