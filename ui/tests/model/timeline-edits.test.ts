import { describe, expect, it } from 'vitest';
import { applyEdit, type TimelineEdit } from '../../src/lib/model/timeline/edits';
import { reorderEdit, reorderSlot } from '../../src/lib/model/timeline/operations';
import { segment, sequence, track } from './timeline-fixture';

const kf = (time_ms: number, value: number) => ({ time_ms, value: { Float: value }, easing: 'Linear' });

describe('applyEdit', () => {
  it('never changes its input and ignores missing targets', () => {
    const input = sequence([segment('a', 0, 1000)]);
    const before = JSON.stringify(input);
    const missing: TimelineEdit[] = [
      { type: 'RemoveTrack', track_id: 'nope', mode: 'cascade' },
      { type: 'UpdateTrack', track_id: 'nope', changes: { name: 'x' } },
      { type: 'ReorderTrack', track_id: 'nope', to_index: 0 },
      { type: 'RemoveSegment', segment_id: 'nope' },
      { type: 'MoveSegment', segment_id: 'nope', start_ms: 5, track_id: 't0' },
      { type: 'UpdateSegment', segment_id: 'nope', changes: { color: '#000' } },
      { type: 'RemoveKeyframe', segment_id: 'a', parameter_id: 'nope', time_ms: 0 },
      { type: 'UpdateKeyframe', segment_id: 'a', parameter_id: 'nope', index: 0, changes: { time_ms: 3 } },
      { type: 'UpdateMarker', marker_id: 'nope', changes: { label: 'x' } },
      { type: 'RemoveMarker', marker_id: 'nope' },
    ];
    for (const edit of missing) {
      const out = applyEdit(input, edit);
      expect(out, edit.type).not.toBe(input);
      expect(JSON.stringify(out), edit.type).toBe(before);
    }
    applyEdit(input, { type: 'MoveSegment', segment_id: 'a', start_ms: 500, track_id: 't1' });
    expect(JSON.stringify(input)).toBe(before);
  });

  it('removes the middle of three tracks with its segments and renumbers the rest', () => {
    const input = sequence([segment('a', 0, 1000, 0), segment('b', 0, 1000, 1), segment('c', 0, 1000, 2)]);
    const out = applyEdit(input, { type: 'RemoveTrack', track_id: 't1', mode: 'cascade' });
    expect(out.tracks.map((t) => [t.id, t.index])).toEqual([['t0', 0], ['t2', 1]]);
    expect(out.segments.map((s) => [s.id, s.track])).toEqual([['a', 0], ['c', 1]]);
  });

  it.each([
    ['to the top', 't2', 0, ['t2', 't0', 't1']],
    ['beyond the end (clamped)', 't0', 9, ['t1', 't2', 't0']],
    ['below 0 (clamped)', 't1', -3, ['t1', 't0', 't2']],
  ])('reorders a track %s', (_, id, to, order) => {
    const out = applyEdit(sequence([segment('c', 0, 1000, 2)]), { type: 'ReorderTrack', track_id: id, to_index: to });
    expect([...out.tracks].sort((a, b) => a.index - b.index).map((t) => t.id)).toEqual(order);
    expect(out.segments[0]!.track).toBe(order.indexOf('t2'));
  });

  it('moves, updates and sets transitions', () => {
    let out = applyEdit(sequence([segment('a', 1000, 3000)]), { type: 'MoveSegment', segment_id: 'a', start_ms: 5000, track_id: 't2' });
    expect(out.segments[0]).toMatchObject({ start_ms: 5000, end_ms: 7000, track_id: 't2', track: 2 });
    out = applyEdit(out, { type: 'UpdateSegment', segment_id: 'a', changes: { loop_dauer_ms: 0, color: '#123456', id: 'x' } as never });
    expect(out.segments[0]).toMatchObject({ id: 'a', loop_dauer_ms: null, color: '#123456' });
    const transition = { fade_in_ms: 10, fade_out_ms: 20, fade_in_easing: 'EaseIn', fade_out_easing: 'Linear' };
    out = applyEdit(out, { type: 'SetSegmentTransition', segment_id: 'a', transition });
    expect(out.segments[0]!.transition).toEqual(transition);
    expect(out.segments[0]!.transition).not.toBe(transition);
  });

  it('adds, updates and removes keyframes', () => {
    let out = applyEdit(sequence([segment('a', 0, 1000)]), { type: 'AddKeyframe', segment_id: 'a', parameter_id: 'p', keyframe: kf(500, 1) });
    out = applyEdit(out, { type: 'AddKeyframe', segment_id: 'a', parameter_id: 'p', keyframe: kf(100, 0) });
    expect(out.segments[0]!.automations[0]!.keyframes.map((k) => k.time_ms)).toEqual([100, 500]);
    out = applyEdit(out, { type: 'UpdateKeyframe', segment_id: 'a', parameter_id: 'p', index: 0, changes: { time_ms: 900 } });
    expect(out.segments[0]!.automations[0]!.keyframes.map((k) => k.time_ms)).toEqual([500, 900]);
    out = applyEdit(out, { type: 'AddKeyframe', segment_id: 'a', parameter_id: 'p', keyframe: kf(900, 2) });
    out = applyEdit(out, { type: 'RemoveKeyframe', segment_id: 'a', parameter_id: 'p', time_ms: 900 });
    expect(out.segments[0]!.automations[0]!.keyframes.map((k) => k.time_ms)).toEqual([500]);
    out = applyEdit(out, { type: 'RemoveKeyframe', segment_id: 'a', parameter_id: 'p', time_ms: 500 });
    expect(out.segments[0]!.automations).toEqual([]);
  });

  it('replaces a keyframe at a time that has one, so one time holds one value', () => {
    let out = applyEdit(sequence([segment('a', 0, 1000)]), { type: 'AddKeyframe', segment_id: 'a', parameter_id: 'p', keyframe: kf(500, 1) });
    out = applyEdit(out, { type: 'AddKeyframe', segment_id: 'a', parameter_id: 'p', keyframe: kf(500, 0.25) });
    expect(out.segments[0]!.automations[0]!.keyframes).toEqual([kf(500, 0.25)]);
  });

  it('adds, updates and removes tracks and markers', () => {
    let out = applyEdit(sequence([], 1), { type: 'AddTrack', track: track(1, { id: 'new' }) });
    out = applyEdit(out, { type: 'UpdateTrack', track_id: 'new', changes: { lock: true, height_override: 80 } });
    expect(out.tracks[1]).toMatchObject({ id: 'new', lock: true, height_override: 80 });
    out = applyEdit(out, { type: 'AddMarker', marker: { id: 'm', time_ms: 5, label: '', color: '#ffcc00', kind: 'Cue' } });
    out = applyEdit(out, { type: 'UpdateMarker', marker_id: 'm', changes: { label: 'Drop' } });
    expect(out.markers[0]!.label).toBe('Drop');
    expect(applyEdit(out, { type: 'RemoveMarker', marker_id: 'm' }).markers).toEqual([]);
  });
});

describe('reordering header rows', () => {
  const ordered = [track(0), track(1), track(2)];
  const rows = ordered.map((t, i) => ({ id: t.id, top: i * 56, height: 56 }));
  it.each([
    ['third row above the first', 't2', 10, { type: 'ReorderTrack', track_id: 't2', to_index: 0 }],
    ['third row back into its own slot', 't2', 150, null],
    ['first row below the second', 't0', 100, { type: 'ReorderTrack', track_id: 't0', to_index: 1 }],
    ['first row where it was', 't0', 20, null],
  ])('%s', (_, id, y, expected) => {
    expect(reorderEdit(ordered, id, reorderSlot(rows, id, y))).toEqual(expected);
  });
});
