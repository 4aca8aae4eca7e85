// The timeline's context menus, by what lies under the pointer: a marker, a fade handle, or
// another zone of a segment (which acts on the selection as it is when the menu opens).
import { EASING_LABELS_MENU } from '../../../lib/model/keyframe-rows';
import type { TimelineEdit } from '../../../lib/model/timeline/edits';
import { EASINGS } from '../../../lib/model/timeline/keyframes';
import { xToTime } from '../../../lib/model/timeline/mapping';
import type { HitResult, Segment, Sequence } from '../../../lib/model/timeline/types';
import type { TimelineHost } from './host';
import { openColorChooser, type MenuEntry } from './menu';

export const SEGMENT_SWATCHES = ['#fbbf24', '#f97316', '#f87171', '#c77dff', '#3b82f6', '#4f8cff', '#4ade80', '#4fd18b', '#22d3ee', '#a1a1aa'];

/** The entries of the menu for `hit` at lane x (client point `at`); null where no menu opens. */
export function contextMenuEntries(host: TimelineHost, sequence: Sequence, hit: HitResult, x: number, at: { clientX: number; clientY: number }): MenuEntry[] | null {
  if (hit.kind === 'marker') {
    return [
      { label: 'Umbenennen…', action: () => host.editMarkerLabel(hit.marker_id, at.clientX, at.clientY) },
      { separator: true },
      { label: 'Marker löschen', danger: true, action: () => host.report([{ type: 'RemoveMarker', marker_id: hit.marker_id }]) },
    ];
  }
  if (hit.kind !== 'segment') return null;
  const segment = sequence.segments.find((candidate) => candidate.id === hit.segment_id);
  if (!segment) return null;
  if (hit.zone === 'fade_in' || hit.zone === 'fade_out') {
    const key = hit.zone === 'fade_in' ? 'fade_in_easing' : 'fade_out_easing';
    return EASINGS.map((easing) => ({
      label: `${segment.transition[key] === easing ? '✓ ' : ''}${EASING_LABELS_MENU[easing]}`,
      action: () => host.report([{ type: 'SetSegmentTransition', segment_id: segment.id, transition: { ...segment.transition, [key]: easing } }]),
    }));
  }
  return segmentMenu(host, sequence, segment, x);
}

function segmentMenu(host: TimelineHost, sequence: Sequence, clicked: Segment, x: number): MenuEntry[] {
  const ids = new Set(host.selection);
  const targets = sequence.segments.filter((segment) => ids.has(segment.id));
  const recolor = (color: string) => host.report(targets.map((segment) => ({ type: 'UpdateSegment', segment_id: segment.id, changes: { color } }) as TimelineEdit));
  const at = xToTime(host.props.view, x);
  return [
    { swatches: SEGMENT_SWATCHES, action: recolor },
    { label: 'Andere Farbe…', action: () => openColorChooser(targets[0]?.color ?? '#fbbf24', recolor) },
    { separator: true },
    { label: 'Keyframe-Editor', action: () => host.callbacks.onRequestKeyframes?.(clicked.id) },
    { separator: true },
    { label: 'Duplizieren', action: () => host.duplicate([...ids]) },
    { label: 'Hier teilen', action: () => host.split(at) },
    { label: 'Am Playhead teilen', action: () => host.split(host.playheadMs) },
    { separator: true },
    {
      label: 'Löschen',
      danger: true,
      action: () => {
        host.report(targets.map((segment) => ({ type: 'RemoveSegment', segment_id: segment.id }) as TimelineEdit));
        host.commitSelection([]);
      },
    },
  ];
}
