// The records the timeline passes around: the host's view and snap settings, hit results, drag
// states and the scene that the stage draws.
import type { Segment, Sequence, Track, Transition } from '../sequence-edits';
import type { TimelineEdit } from './edits';

export type { Segment, Sequence, Track, Transition };

export interface ViewState {
  /** Pixels per millisecond, kept in 0.005 ... 4. */
  zoom_level: number;
  /** Time at the left edge of the lanes, ≥ 0. */
  scroll_offset_ms: number;
  /** Vertical scroll of the track area in pixels, ≥ 0. */
  scroll_offset_y: number;
  /** Width of the lane area in pixels. */
  canvas_width: number;
}

export interface SnapSettings {
  enabled: boolean;
  /** Grid step in ms; 0 = no grid. */
  gridMs: number;
  /** Magnet radius in pixels; 8 when absent. */
  radiusPx?: number;
}

export type SegmentZone = 'fade_in' | 'fade_out' | 'links' | 'rechts' | 'body';

export type HitResult =
  | { kind: 'track-resize'; track_index: number }
  | { kind: 'marker'; marker_id: string }
  | { kind: 'marker-lane'; time_ms: number }
  | { kind: 'ruler'; time_ms: number }
  | { kind: 'segment'; segment_id: string; zone: SegmentZone }
  | { kind: 'empty'; time_ms: number; track_index: number | null };

export interface MovedSegment {
  id: string;
  start: number;
  end: number;
  track: number;
  track_id: string | null | undefined;
}

export type DragState =
  | { kind: 'playhead'; targets: number[] }
  | { kind: 'move'; startX: number; startY: number; segmentId: string; moved: MovedSegment[]; targets: number[] }
  | { kind: 'resize_links' | 'resize_rechts'; startX: number; segmentId: string; start: number; end: number; targets: number[] }
  | { kind: 'fade_in' | 'fade_out'; segmentId: string; start: number; end: number; transition: Transition }
  | { kind: 'track_resize'; startY: number; trackIndex: number; height: number }
  | { kind: 'marker_drag'; markerId: string; startX: number; time: number; targets: number[] }
  | { kind: 'marquee'; startX: number; startY: number; additive: boolean; initial: string[] };

export interface Modifiers {
  shift: boolean;
  ctrl: boolean;
  meta: boolean;
  alt?: boolean;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export type DragResult =
  | { edits: TimelineEdit[]; guides?: number[] }
  | { seek: number; guides?: number[] }
  | { marquee: Rect; selection: string[]; guides?: number[] };

export interface SceneTick {
  x: number;
  ms: number;
  label: string | null;
  major: boolean;
}
export interface SceneTrack {
  index: number;
  y: number;
  height: number;
  color: string;
  name: string;
  mute: boolean;
  solo: boolean;
  lock: boolean;
}
export interface Point {
  x: number;
  y: number;
}
export interface SceneSegment {
  id: string;
  x: number;
  y: number;
  width: number;
  height: number;
  color: string;
  fillAlpha: number;
  selected: boolean;
  dimmed: boolean;
  label: string;
  fadeInPx: number;
  fadeOutPx: number;
  fadeInCurve: Point[];
  fadeOutCurve: Point[];
}
export interface SceneMarker {
  id: string;
  x: number;
  color: string;
  label: string;
  kind: string;
  selected: boolean;
}
export interface TimelineScene {
  width: number;
  height: number;
  rulerHeight: number;
  markerHeight: number;
  ticks: SceneTick[];
  tracks: SceneTrack[];
  segments: SceneSegment[];
  markers: SceneMarker[];
  crossfades: Rect[];
  playhead: { x: number; visible: boolean };
}

/** Overlay shapes the controller sets on the stage. */
export interface ResizeHandle {
  x: number;
  y: number;
  height: number;
  active: boolean;
}
export interface FadeHandle {
  x: number;
  y: number;
  active: boolean;
}
export interface GhostBox extends Rect {
  color: string;
  invalid: boolean;
}
