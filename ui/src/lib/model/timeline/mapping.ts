// Time ↔ pixel mapping of the lane area.
import type { ViewState } from './types';

export const timeToX = (view: ViewState, ms: number) => (ms - view.scroll_offset_ms) * view.zoom_level;
export const xToTime = (view: ViewState, x: number) => x / view.zoom_level + view.scroll_offset_ms;
/** The visible time range [left edge, right edge]. */
export const visibleRange = (view: ViewState): [number, number] => [view.scroll_offset_ms, xToTime(view, view.canvas_width)];
