import { describe, expect, it } from 'vitest';
import { applyEdits } from '../../src/lib/model/timeline/edits';
import { TrackLayout } from '../../src/lib/model/timeline/layout';
import {
  duplicateEdits,
  fitView,
  ghostClips,
  ghostPasteEdits,
  newTrackFor,
  nudgeEdits,
  nudgeStep,
  pasteBufferOf,
  selectOnPointerDown,
  splitEdits,
  wheelView,
  zoomAroundCentre,
} from '../../src/lib/model/timeline/operations';
import { segment, sequence, view } from './timeline-fixture';

const counter = () => {
  let n = 0;
  return () => `n${++n}`;
};
const noMods = { shift: false, ctrl: false, meta: false };

describe('selection on pointer-down', () => {
  const seq = sequence([segment('a', 0, 1000, 0), segment('b', 2000, 3000, 1), segment('c', 1500, 1800, 2), segment('d', 5000, 6000, 0)]);
  it.each([
    ['a plain press selects only it', ['a'], 'a', 'b', noMods, ['b'], 'b', null],
    ['a press on a selected one waits for the click', ['a', 'b'], 'a', 'b', noMods, ['a', 'b'], 'a', 'b'],
    ['Ctrl toggles', ['a', 'b'], 'a', 'b', { ...noMods, ctrl: true }, ['a'], 'b', null],
    ['Shift takes every start in between, on all tracks', ['a'], 'a', 'b', { ...noMods, shift: true }, ['a', 'b', 'c'], 'a', null],
    ['Shift with a vanished anchor takes only it', [], 'gone', 'b', { ...noMods, shift: true }, ['b'], 'gone', null],
  ])('%s', (_, selection, anchor, id, modifiers, expected, expectedAnchor, reduce) => {
    const result = selectOnPointerDown(seq, selection, anchor, id, modifiers);
    expect([result.selection, result.anchorId, result.pendingReduceId]).toEqual([expected, expectedAnchor, reduce]);
  });
});

describe('nudging', () => {
  const seq = sequence([segment('a', 1000, 2000, 0), segment('b', 1000, 2000, 1), segment('c', 2050, 3000, 0)]);
  seq.tracks[1]!.lock = true;
  const layout = new TrackLayout(seq);
  it.each([
    ['10 ms without snap', { enabled: false, gridMs: 500 }, false, [['a', 1010]]],
    ['100 ms with Shift, up to the neighbour', { enabled: false, gridMs: 500 }, true, [['a', 1050]]],
    ['by the grid', { enabled: true, gridMs: 25 }, false, [['a', 1025]]],
  ])('moves the selection %s and leaves the locked one', (_, snap, shift, expected) => {
    const edits = nudgeEdits(seq, layout, ['a', 'b'], nudgeStep(snap, shift));
    expect(edits.map((edit) => edit.type === 'MoveSegment' && [edit.segment_id, edit.start_ms])).toEqual(expected);
  });
  it('sends nothing when the shift is clamped to 0', () => {
    expect(nudgeEdits(seq, layout, ['a'], -5000).length).toBe(1);
    const atZero = sequence([segment('z', 0, 100)]);
    expect(nudgeEdits(atZero, new TrackLayout(atZero), ['z'], -10)).toEqual([]);
  });
});

describe('split and duplicate', () => {
  it('splits at 250 ms with boundary keyframes holding 0.25', () => {
    const automations = [{ parameter_id: 'p', keyframes: [{ time_ms: 0, value: { Float: 0 }, easing: 'Linear' }, { time_ms: 1000, value: { Float: 1 }, easing: 'Linear' }] }];
    const seq = sequence([segment('a', 2000, 3000, 0, { automations, transition: { fade_in_ms: 100, fade_out_ms: 200, fade_in_easing: 'EaseIn', fade_out_easing: 'Linear' } })]);
    const { edits, selection } = splitEdits(seq, ['a'], 2250, counter());
    expect(edits.map((edit) => edit.type)).toEqual(['RemoveSegment', 'AddSegment', 'AddSegment']);
    const out = applyEdits(seq, edits);
    const [left, right] = out.segments;
    expect(selection).toEqual(['n1', 'n2']);
    expect([left!.start_ms, left!.end_ms, right!.start_ms, right!.end_ms]).toEqual([2000, 2250, 2250, 3000]);
    expect(left!.automations[0]!.keyframes.map((k) => [k.time_ms, (k.value as { Float: number }).Float])).toEqual([[0, 0], [250, 0.25]]);
    expect(right!.automations[0]!.keyframes.map((k) => [k.time_ms, (k.value as { Float: number }).Float])).toEqual([[0, 0.25], [750, 1]]);
    expect(left!.transition).toEqual(right!.transition);
    expect(splitEdits(seq, ['a'], 2000).edits).toEqual([]);
  });

  it('duplicates right after each selected segment, without collision test', () => {
    const seq = sequence([segment('a', 0, 1000), segment('b', 1000, 2000)]);
    const out = applyEdits(seq, duplicateEdits(seq, ['a'], counter()).edits);
    expect(out.segments.map((s) => [s.id, s.start_ms, s.end_ms])).toEqual([['a', 0, 1000], ['b', 1000, 2000], ['n1', 1000, 2000]]);
  });

  it('cuts a duplicate at the end of the show and makes none of a segment that ends there', () => {
    const seq = sequence([segment('a', 16000, 19000), segment('b', 1000, 20000, 1)], 3, { duration_ms: 20000 });
    const { edits, selection } = duplicateEdits(seq, ['a', 'b'], counter());
    expect(applyEdits(seq, edits).segments.slice(2).map((s) => [s.label, s.start_ms, s.end_ms])).toEqual([['a', 19000, 20000]]);
    expect(selection).toEqual(['n1']);
  });
});

describe('paste ghost', () => {
  // a on track 0 at 1000 ... 2000, b on track 1 at 1500 ... 2500; track 2 is free after 0 ... 500.
  const seq = sequence([segment('a', 1000, 2000, 0), segment('b', 1500, 2500, 1), segment('x', 0, 500, 2)]);
  const layout = new TrackLayout(seq);
  const buffer = pasteBufferOf(seq, layout, ['b', 'a'])!;
  const snap = { enabled: false, gridMs: 0 };
  it('keeps relative times and track offsets, clamped to the tracks', () => {
    const clips = ghostClips(seq, layout, view(), buffer, 500, 74 + 56, snap, 0);
    expect(clips.map((clip) => [clip.clip.id, clip.start, clip.track, clip.collides])).toEqual([
      ['a', 5000, 1, false],
      ['b', 5500, 2, false],
    ]);
    expect(ghostPasteEdits(clips, counter())!.selection).toEqual(['n1', 'n2']);
  });
  it('cuts the copies at the end of the show, as the toolbar paste does, and leaves out what lies beyond it', () => {
    // A 0 ... 5 s copy at 16 s of a 20-s show, and a two-clip copy whose second clip starts after the end.
    const short = sequence([segment('c', 0, 5000, 0), segment('d', 1000, 2000, 1)], 3, { duration_ms: 20000 });
    const shortLayout = new TrackLayout(short);
    for (const [ids, x, expected] of [
      [['c'], 1600, [['c', 16000, 20000]]],
      [['c', 'd'], 1900, [['c', 19000, 20000]]],
    ] as const) {
      const clips = ghostClips(short, shortLayout, view(), pasteBufferOf(short, shortLayout, [...ids])!, x, 74 + 112, snap, 0);
      const pasted = applyEdits(short, ghostPasteEdits(clips, counter())!.edits).segments.slice(2);
      expect(pasted.map((s) => [s.label, s.start_ms, s.end_ms])).toEqual(expected);
    }
  });
  it('over a taken place collides and pastes nothing', () => {
    const clips = ghostClips(seq, layout, view(), buffer, 100, 74 + 56, snap, 0);
    expect(clips.some((clip) => clip.collides)).toBe(true);
    expect(ghostPasteEdits(clips)).toBeNull();
  });
});

describe('view changes', () => {
  it.each([
    ['fit 20 s into 1000 px', fitView(view({ scroll_offset_ms: 500 }), 20000), { zoom_level: 0.05, scroll_offset_ms: 0 }],
    ['fit of an empty show', fitView(view(), 0), { zoom_level: 0.05, scroll_offset_ms: 0 }],
    ['zoom in around the centre', zoomAroundCentre(view({ scroll_offset_ms: 1000 }), 2), { zoom_level: 0.2, scroll_offset_ms: 3500 }],
    ['zoom never beyond 4 px/ms', zoomAroundCentre(view({ zoom_level: 3.9 }), 2), { zoom_level: 4 }],
    ['Ctrl+wheel keeps the time under the pointer', wheelView(view(), { deltaX: 0, deltaY: -Math.log(2) / 0.0015, x: 200, ctrl: true, meta: false, shift: false }, 0, 300), { zoom_level: 0.2, scroll_offset_ms: 1000 }],
    ['Shift+wheel scrolls in time, never below 0', wheelView(view(), { deltaX: 0, deltaY: -50, x: 0, ctrl: false, meta: false, shift: true }, 0, 300), { scroll_offset_ms: 0 }],
    ['a sideways wheel scrolls in time', wheelView(view(), { deltaX: 50, deltaY: 10, x: 0, ctrl: false, meta: false, shift: false }, 0, 300), { scroll_offset_ms: 500 }],
    ['a plain wheel scrolls the tracks within their height', wheelView(view(), { deltaX: 0, deltaY: 500, x: 0, ctrl: false, meta: false, shift: false }, 400, 300), { scroll_offset_y: 146 }],
  ])('%s', (_, result, expected) => {
    for (const [key, value] of Object.entries(expected)) expect(result[key as keyof typeof result]).toBeCloseTo(value as number, 6);
  });
});

describe('new tracks', () => {
  it('numbers, names and colours the next track', () => {
    expect(newTrackFor(sequence([], 3), 'x')).toMatchObject({ id: 'x', index: 3, name: 'Spur 4', color: '#c77dff', lock: false, height_override: null });
    expect(newTrackFor(sequence([], 0), 'y')).toMatchObject({ index: 0, name: 'Spur 1', color: '#4f8cff' });
  });
});
