// Fixed geometry of the timeline, in CSS pixels unless a name says otherwise.
export const MARKER_LANE_HEIGHT = 18;
export const RULER_BAND_HEIGHT = 28;
/** Marker lane + ruler band: the tracks start here. */
export const RULER_HEIGHT = MARKER_LANE_HEIGHT + RULER_BAND_HEIGHT;
export const HEADER_COLUMN_WIDTH = 208;
export const DEFAULT_TRACK_HEIGHT = 56;
export const TRACK_HEIGHT_MIN = 36;
/** The timeline keeps room for the ruler and two tracks, however much the keyframe editor asks for. */
export const TIMELINE_MIN_HEIGHT = RULER_HEIGHT + 2 * DEFAULT_TRACK_HEIGHT;
export const TRACK_HEIGHT_MAX = 200;
export const ZOOM_MIN = 0.005;
export const ZOOM_MAX = 4;
/** px/ms when fitting a sequence without a positive duration. */
export const FIT_FALLBACK_ZOOM = 0.05;
export const MIN_SEGMENT_MS = 100;
export const SNAP_RADIUS_PX = 8;
/** A snap target this close to a dragged edge shows a guide line. */
export const GUIDE_TOLERANCE_PX = 1.5;
/** A moved segment changes track this far before the pointer reaches the boundary. */
export const TRACK_CHANGE_BIAS_PX = 14;
export const SEGMENT_EDGE_ZONE_PX = 6;
export const FADE_HANDLE_TOLERANCE_PX = 5;
/** Fade handles are hit only in the top band of a segment. */
export const FADE_HANDLE_BAND_PX = 10;
export const TRACK_BOUNDARY_TOLERANCE_PX = 4;
export const MARKER_HIT_PX = 6;
/** Segments within this many pixels' worth of time outside the view are still built. */
export const VISIBLE_MARGIN_PX = 200;
export const MARKER_MARGIN_PX = 8;
/** Segments this narrow or narrower are all body: no edge zones, no fade handles. */
export const NARROW_SEGMENT_PX = 12;
/** Pointer travel before a press becomes a drag. */
export const DRAG_THRESHOLD_PX = 3;
/** Bar labels of the bars-and-beats ruler stay at least this far apart. */
export const BAR_LABEL_MIN_PX = 40;
/** Beat lines closer than this are left out. */
export const BEAT_LINE_MIN_PX = 4;
export const TIME_TICK_MIN_PX = 70;
export const TIME_STEPS_MS = [10, 25, 50, 100, 250, 500, 1000, 2000, 5000, 10000, 15000, 30000, 60000, 120000, 300000, 600000];
export const WHEEL_ZOOM_RATE = 0.0015;
export const KEY_ZOOM_FACTOR = 1.2;
export const FOLLOW_LEFT_FRACTION = 0.1;
export const TEXT_FONT = 'system-ui, sans-serif';

export const clampZoom = (zoom: number) => Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, zoom));
export const clampTrackHeight = (height: number) => Math.min(TRACK_HEIGHT_MAX, Math.max(TRACK_HEIGHT_MIN, height));
