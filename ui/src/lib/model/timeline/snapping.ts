// Snapping: the targets (0, the duration, the playhead, segment edges, markers), the magnet within
// the radius, and the grid when no target is near.
import { GUIDE_TOLERANCE_PX, SNAP_RADIUS_PX } from './constants';
import type { Sequence, SnapSettings, ViewState } from './types';

export interface SnapResult {
  time: number;
  snapped: boolean;
  target: number | null;
}

export function collectSnapTargets(sequence: Sequence, playheadMs: number, excluded: ReadonlySet<string> = new Set()): number[] {
  const targets = [0, sequence.duration_ms, playheadMs];
  for (const segment of sequence.segments) {
    if (excluded.has(segment.id)) continue;
    targets.push(segment.start_ms, segment.end_ms);
  }
  for (const marker of sequence.markers ?? []) targets.push(marker.time_ms);
  return targets;
}

const radiusMs = (view: ViewState, snap: SnapSettings) => (snap.radiusPx ?? SNAP_RADIUS_PX) / view.zoom_level;

/** The nearest target within the radius (the later one on a tie); else the grid; else unchanged. */
export function snapToTargets(time: number, view: ViewState, targets: number[], snap: SnapSettings, bypass: boolean): SnapResult {
  if (bypass || !snap.enabled) return { time, snapped: false, target: null };
  const radius = radiusMs(view, snap);
  let best: number | null = null;
  let bestDistance = Infinity;
  for (const target of targets) {
    const distance = Math.abs(target - time);
    if (distance <= radius && distance <= bestDistance) {
      best = target;
      bestDistance = distance;
    }
  }
  if (best !== null) return { time: best, snapped: true, target: best };
  if (snap.gridMs > 0) return { time: Math.round(time / snap.gridMs) * snap.gridMs, snapped: true, target: null };
  return { time, snapped: false, target: null };
}

/** The shift that snaps a segment at [start, end]: either edge to the nearest target, else its start to the grid. */
export function snapShiftForSpan(start: number, end: number, view: ViewState, targets: number[], snap: SnapSettings, bypass: boolean): number {
  if (bypass || !snap.enabled) return 0;
  const radius = radiusMs(view, snap);
  let shift: number | null = null;
  let bestDistance = Infinity;
  for (const target of targets) {
    for (const edge of [start, end]) {
      const distance = Math.abs(target - edge);
      if (distance <= radius && distance < bestDistance) {
        bestDistance = distance;
        shift = target - edge;
      }
    }
  }
  if (shift !== null) return shift;
  if (snap.gridMs > 0) return Math.round(start / snap.gridMs) * snap.gridMs - start;
  return 0;
}

/** The targets within 1.5 px of any of the times: where guide lines are drawn. */
export function matchGuides(times: number[], targets: number[], view: ViewState): number[] {
  const tolerance = GUIDE_TOLERANCE_PX / view.zoom_level;
  const found: number[] = [];
  for (const target of targets) {
    if (found.includes(target)) continue;
    if (times.some((time) => Math.abs(time - target) <= tolerance)) found.push(target);
  }
  return found;
}
