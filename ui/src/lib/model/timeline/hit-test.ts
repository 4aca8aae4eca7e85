// What lies under a canvas point; the first rule that matches wins.
import {
  FADE_HANDLE_BAND_PX,
  FADE_HANDLE_TOLERANCE_PX,
  MARKER_HIT_PX,
  MARKER_LANE_HEIGHT,
  NARROW_SEGMENT_PX,
  RULER_HEIGHT,
  SEGMENT_EDGE_ZONE_PX,
  TRACK_BOUNDARY_TOLERANCE_PX,
} from './constants';
import type { TrackLayout } from './layout';
import { timeToX, xToTime } from './mapping';
import type { HitResult, Rect, Segment, SegmentZone, Sequence, ViewState } from './types';

export function segmentRect(view: ViewState, layout: TrackLayout, segment: Segment): Rect {
  const track = layout.segmentTrack(segment);
  return {
    x: timeToX(view, segment.start_ms),
    y: layout.trackTopY(track, view),
    width: (segment.end_ms - segment.start_ms) * view.zoom_level,
    height: layout.trackHeight(track),
  };
}

/** Fade widths in pixels, each clamped to the segment's width. */
export function fadeWidths(view: ViewState, segment: Segment, width: number): [number, number] {
  const clamp = (ms: number | undefined) => Math.min(width, Math.max(0, (ms ?? 0) * view.zoom_level));
  return [clamp(segment.transition?.fade_in_ms), clamp(segment.transition?.fade_out_ms)];
}

export function segmentZone(view: ViewState, segment: Segment, rect: Rect, x: number, y: number): SegmentZone {
  if (rect.width <= NARROW_SEGMENT_PX) return 'body';
  const right = rect.x + rect.width;
  if (y - rect.y <= FADE_HANDLE_BAND_PX) {
    const [fadeIn, fadeOut] = fadeWidths(view, segment, rect.width);
    if (Math.abs(x - (rect.x + fadeIn)) <= FADE_HANDLE_TOLERANCE_PX) return 'fade_in';
    if (Math.abs(x - (right - fadeOut)) <= FADE_HANDLE_TOLERANCE_PX) return 'fade_out';
  }
  if (x <= rect.x + SEGMENT_EDGE_ZONE_PX) return 'links';
  if (x >= right - SEGMENT_EDGE_ZONE_PX) return 'rechts';
  return 'body';
}

export function hitTest(view: ViewState, layout: TrackLayout, sequence: Sequence, x: number, y: number): HitResult {
  const segment = y >= RULER_HEIGHT ? segmentAt(view, layout, sequence, x, y) : null;
  if (y >= RULER_HEIGHT) {
    // A fade handle is drawn in the top band of its segment, over the strip that resizes the track
    // above: a press on the handle means the fade.
    if (segment && (segment.zone === 'fade_in' || segment.zone === 'fade_out')) return segment;
    for (const track of layout.tracks) {
      const bottom = layout.trackTopY(track.index, view) + layout.trackHeight(track.index);
      if (Math.abs(y - bottom) <= TRACK_BOUNDARY_TOLERANCE_PX) return { kind: 'track-resize', track_index: track.index };
    }
  }
  if (y < MARKER_LANE_HEIGHT) {
    let best: { id: string; distance: number } | null = null;
    for (const marker of sequence.markers ?? []) {
      const distance = Math.abs(timeToX(view, marker.time_ms) - x);
      if (distance <= MARKER_HIT_PX && (!best || distance < best.distance)) best = { id: marker.id, distance };
    }
    return best ? { kind: 'marker', marker_id: best.id } : { kind: 'marker-lane', time_ms: xToTime(view, x) };
  }
  if (y < RULER_HEIGHT) return { kind: 'ruler', time_ms: xToTime(view, x) };
  if (segment) return segment;
  const track = layout.trackAt(y, view);
  return { kind: 'empty', time_ms: xToTime(view, x), track_index: track ? track.index : null };
}

/** The topmost segment under a point of the track area, with its zone; null over none. */
function segmentAt(view: ViewState, layout: TrackLayout, sequence: Sequence, x: number, y: number): Extract<HitResult, { kind: 'segment' }> | null {
  const track = layout.trackAt(y, view);
  if (!track) return null;
  for (let i = sequence.segments.length - 1; i >= 0; i--) {
    const segment = sequence.segments[i]!;
    if (layout.segmentTrack(segment) !== track.index) continue;
    const rect = segmentRect(view, layout, segment);
    if (x < rect.x || x > rect.x + rect.width) continue;
    return { kind: 'segment', segment_id: segment.id, zone: segmentZone(view, segment, rect, x, y) };
  }
  return null;
}
