// Where a segment's label stands in its row. The crossfade marks are drawn over the segments, so a
// label keeps out of them: a segment that starts inside a crossfade shows its label after the
// crossfade's end, and a label stops where the next crossfade of its row begins.
import type { Rect } from '../../../lib/model/timeline/types';

/** The stretch [left, right) of the segment's row that its label may use, in canvas pixels. */
export function labelSpan(segment: Rect, crossfades: readonly Rect[]): { left: number; right: number } {
  const inRow = crossfades
    .filter((box) => box.y < segment.y + segment.height && box.y + box.height > segment.y && box.width > 0)
    .sort((a, b) => a.x - b.x);
  let left = Math.max(segment.x, 0);
  const right = segment.x + segment.width;
  for (const box of inRow) {
    if (box.x <= left && box.x + box.width > left) left = box.x + box.width;
  }
  const next = inRow.find((box) => box.x > left && box.x < right);
  return { left: Math.min(left, right), right: next ? next.x : right };
}
