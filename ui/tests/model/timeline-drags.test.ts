import { describe, expect, it } from 'vitest';
import { dragMove, dragStart, type DragContext } from '../../src/lib/model/timeline/drags';
import { applyEdits, type TimelineEdit } from '../../src/lib/model/timeline/edits';
import { hitTest } from '../../src/lib/model/timeline/hit-test';
import { TrackLayout } from '../../src/lib/model/timeline/layout';
import { buildScene } from '../../src/lib/model/timeline/scene';
import type { Sequence, SnapSettings } from '../../src/lib/model/timeline/types';
import { mods, segment, sequence, view } from './timeline-fixture';

// 0.1 px/ms: 1 px = 10 ms. Track n spans y 46 + 56n ... 102 + 56n; its middle is 74 + 56n.
const mid = (trackIndex: number) => 74 + 56 * trackIndex;
const noSnap: SnapSettings = { enabled: false, gridMs: 0 };
const grid500: SnapSettings = { enabled: true, gridMs: 500, radiusPx: 8 };

const context = (seq: Sequence, selection: string[] = [], snap = noSnap): DragContext => ({
  view: view(),
  layout: new TrackLayout(seq),
  sequence: seq,
  selection,
  snap,
  playheadMs: 0,
});

/** Presses at (x0, y0), moves to (x1, y1) and answers the drag's result there. */
function drag(seq: Sequence, x0: number, y0: number, x1: number, y1: number, options: { selection?: string[]; snap?: SnapSettings; shift?: boolean } = {}) {
  const ctx = context(seq, options.selection, options.snap);
  const hit = hitTest(ctx.view, ctx.layout, seq, x0, y0);
  const state = dragStart(hit, x0, y0, ctx, mods());
  if (!state) return null;
  return dragMove(state, x1, y1, ctx, mods({ shift: options.shift ?? false }));
}
const editsOf = (result: ReturnType<typeof drag>): TimelineEdit[] => (result && 'edits' in result ? result.edits : []);

describe('hit zones', () => {
  // A 12-px segment is all body; a 13-px one has edges and fade handles (fades 0: at the edges).
  it.each([
    [120, 100, 80, 'body'],
    [120, 100, 50, 'body'],
    [120, 112, 80, 'body'],
    [130, 100, 80, 'links'],
    [130, 113, 80, 'rechts'],
    [130, 106.5, 80, 'body'],
    [130, 101, 50, 'fade_in'],
    [130, 112, 50, 'fade_out'],
  ])('a %i-ms segment at x %f, y %i is %s', (length, x, y, zone) => {
    const seq = sequence([segment('a', 1000, 1000 + length)]);
    expect(hitTest(view(), new TrackLayout(seq), seq, x, y)).toEqual({ kind: 'segment', segment_id: 'a', zone });
  });

  it.each([
    [300, 10, { kind: 'marker', marker_id: 'm' }],
    [320, 10, { kind: 'marker-lane', time_ms: 3200 }],
    [320, 30, { kind: 'ruler', time_ms: 3200 }],
    [320, 100, { kind: 'track-resize', track_index: 0 }],
    [320, 130, { kind: 'empty', time_ms: 3200, track_index: 1 }],
    [320, 400, { kind: 'empty', time_ms: 3200, track_index: null }],
  ])('at (%i, %i)', (x, y, expected) => {
    const seq = sequence([], 3, { markers: [{ id: 'm', time_ms: 3040, label: '', color: '#fff', kind: 'Cue' }] });
    expect(hitTest(view(), new TrackLayout(seq), seq, x, y)).toEqual(expected);
  });
});

describe('a fade handle beside the strip that resizes the track above', () => {
  // b on track 1 (top y 102) from 1000 ms, its fade-in 500 ms: the handle is drawn at (150, 106).
  const seq = sequence([segment('b', 1000, 3000, 1, { transition: { fade_in_ms: 500, fade_out_ms: 0, fade_in_easing: 'Linear', fade_out_easing: 'Linear' } })]);
  it.each([
    [150, 104, { kind: 'segment', segment_id: 'b', zone: 'fade_in' }],
    [152, 102, { kind: 'segment', segment_id: 'b', zone: 'fade_in' }],
    [150, 100, { kind: 'track-resize', track_index: 0 }],
    [200, 104, { kind: 'track-resize', track_index: 0 }],
  ])('at (%i, %i)', (x, y, expected) => {
    expect(hitTest(view(), new TrackLayout(seq), seq, x, y)).toEqual(expected);
  });
});

describe('resizing', () => {
  const seq = sequence([segment('a', 0, 1000), segment('b', 2000, 4000), segment('c', 5000, 6000)]);
  // b spans x 200 ... 400, c spans 500 ... 600.
  it.each([
    ['left edge far left stops at the earlier end', 201, -300, { start_ms: 1000 }],
    ['left edge far right keeps 100 ms', 201, 900, { start_ms: 3900 }],
    ['right edge far right stops at the later start', 399, 900, { end_ms: 5000 }],
    ['right edge far left keeps 100 ms', 399, -300, { end_ms: 2100 }],
  ])('%s', (_, x0, x1, changes) => {
    expect(editsOf(drag(seq, x0, mid(0), x1, mid(0)))).toEqual([{ type: 'UpdateSegment', segment_id: 'b', changes }]);
  });

  it('does not cap the right edge at the sequence end', () => {
    expect(editsOf(drag(seq, 599, mid(0), 5000, mid(0)))).toEqual([{ type: 'UpdateSegment', segment_id: 'c', changes: { end_ms: 50010 } }]);
  });

  // a and b cross-fade over 1000 ... 1200: an edge stays inside the overlap it has, never further in.
  // The last segment in the list wins the shared pixels, so the one whose edge is dragged comes last.
  const crossed = (last: string) => {
    const both = [segment('a', 0, 1200), segment('b', 1000, 3000)];
    return sequence(last === 'b' ? both : both.reverse());
  };
  it.each([
    ["b's left edge one pixel out", 101, 100, 'b', { start_ms: 1000 }],
    ["b's left edge one pixel in", 101, 102, 'b', { start_ms: 1010 }],
    ["a's right edge one pixel out", 119, 120, 'a', { end_ms: 1200 }],
    ["a's right edge one pixel in", 119, 118, 'a', { end_ms: 1190 }],
  ])('keeps the crossfade: %s', (_, x0, x1, id, changes) => {
    expect(editsOf(drag(crossed(id), x0, mid(0), x1, mid(0)))).toEqual([{ type: 'UpdateSegment', segment_id: id, changes }]);
  });
});

describe('moving', () => {
  it('stops one segment on its neighbour at half the shorter length and makes a crossfade', () => {
    const seq = sequence([segment('a', 0, 1000), segment('b', 2000, 4000)]);
    const edits = editsOf(drag(seq, 50, mid(0), 350, mid(0)));
    const out = applyEdits(seq, edits);
    const [a, b] = out.segments;
    expect([a!.start_ms, a!.end_ms]).toEqual([1500, 2500]);
    expect(a!.transition.fade_out_ms).toBe(500);
    expect(b!.transition.fade_in_ms).toBe(500);
    const scene = buildScene(view(), new TrackLayout(out), out, { playheadMs: 0, canvasHeight: 300 });
    expect(scene.crossfades).toEqual([{ x: 200, y: 46, width: 50, height: 56 }]);
  });

  it.each([
    ['onto a taken track: time only', [], 50, { a: [1500, 't0'], b: [3500, 't0'] }],
    ['onto a track with segments after them: limited there', ['e'], 500, { a: [2000, 't1'], b: [4000, 't1'] }],
    ['with an overlap on their own track too: nothing', ['c', 'd'], 50, {}],
  ])('two selected segments %s', (_, extra, dx, expected) => {
    const all = {
      c: segment('c', 1500, 3500, 1),
      d: segment('d', 1500, 2500, 0),
      e: segment('e', 5000, 6000, 1),
    } as Record<string, ReturnType<typeof segment>>;
    const seq = sequence([segment('a', 1000, 2000), segment('b', 3000, 4000), ...(extra.length ? extra.map((id) => all[id]!) : [all.c!])]);
    const edits = editsOf(drag(seq, 150, mid(0) + 10, 150 + dx, mid(1), { selection: ['a', 'b'] }));
    const moved = Object.fromEntries(edits.map((edit) => (edit.type === 'MoveSegment' ? [edit.segment_id, [edit.start_ms, edit.track_id]] : [])));
    expect(moved).toEqual(expected);
  });

  it('leaves segments of locked tracks out of a moved selection', () => {
    const seq = sequence([segment('a', 0, 1000, 0), segment('b', 0, 1000, 1)]);
    seq.tracks[1]!.lock = true;
    const edits = editsOf(drag(seq, 50, mid(0), 100, mid(0), { selection: ['a', 'b'] }));
    expect(edits.map((edit) => edit.type === 'MoveSegment' && edit.segment_id)).toEqual(['a']);
    expect(drag(seq, 50, mid(1), 100, mid(1))).toBeNull();
  });
});

describe('snapping', () => {
  // Others: x on track 1 at 1200 ... 6000. The magnet is 8 px = 80 ms.
  const seq = sequence([segment('a', 0, 1000), segment('x', 1200, 6000, 1)], 3, {
    markers: [{ id: 'm', time_ms: 10000, label: '', color: '#fff', kind: 'Cue' }],
  });
  it.each([
    ['the playhead to an edge', 5, 123, 30, 1200, 1230],
    ['the playhead to the grid', 5, 213, 30, 2000, 2130],
    ['a move to the grid', 50, 263, mid(0), 2000, 2130],
    ["a move onto another segment's end", 50, 655, mid(0), 6000, 6050],
    ['a right edge to the grid', 99, 312, mid(0), 3000, 3130],
    ['a marker to an edge', 1000, 605, 10, 6000, 6050],
    ['a marker never to the grid', 1000, 713, 10, 7130, 7130],
  ])('snaps %s, and not with Shift', (_, x0, x1, y, snapped, free) => {
    const valueOf = (result: ReturnType<typeof drag>) => {
      if (result && 'seek' in result) return result.seek;
      const edit = editsOf(result)[0]!;
      if (edit.type === 'MoveSegment') return edit.start_ms;
      if (edit.type === 'UpdateSegment') return edit.changes.end_ms;
      if (edit.type === 'UpdateMarker') return edit.changes.time_ms;
      return null;
    };
    const y0 = x0 === 5 ? 30 : y;
    expect(valueOf(drag(seq, x0, y0, x1, y, { snap: grid500 }))).toBe(snapped);
    expect(valueOf(drag(seq, x0, y0, x1, y, { snap: grid500, shift: true }))).toBe(free);
  });
});
