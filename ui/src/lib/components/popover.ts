// Where a popover or list opens beside its anchor so that it stays wholly inside the window.
export interface Rect {
  top: number;
  left: number;
  bottom: number;
  right: number;
  width: number;
  height: number;
}

export const POPOVER_GAP = 4;

/**
 * Where the popover goes: 4 px below the swatch on its left edge, above it when it would pass the
 * window's bottom and there is room above, and always 4 px inside the window.
 */
export function placePopover(swatch: Rect, size: { width: number; height: number }, view: { width: number; height: number }) {
  let top = swatch.bottom + POPOVER_GAP;
  let left = swatch.left;
  if (top + size.height > view.height) {
    const above = swatch.top - POPOVER_GAP - size.height;
    if (above >= 0) top = above;
  }
  left = Math.max(POPOVER_GAP, Math.min(left, view.width - size.width - POPOVER_GAP));
  top = Math.max(POPOVER_GAP, Math.min(top, view.height - size.height - POPOVER_GAP));
  return { top, left };
}

/**
 * Where a menu opened at a point goes: its top-left corner at the point, moved left or up by its
 * size when it would pass the window's right or bottom edge, and always 4 px inside the window.
 */
export function placeAtPoint(point: { x: number; y: number }, size: { width: number; height: number }, view: { width: number; height: number }) {
  let left = point.x;
  let top = point.y;
  if (left + size.width > view.width - POPOVER_GAP) left = point.x - size.width;
  if (top + size.height > view.height - POPOVER_GAP) top = point.y - size.height;
  left = Math.max(POPOVER_GAP, Math.min(left, view.width - size.width - POPOVER_GAP));
  top = Math.max(POPOVER_GAP, Math.min(top, view.height - size.height - POPOVER_GAP));
  return { top, left };
}
