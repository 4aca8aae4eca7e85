import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../../src/lib/bridge/transport';
import {
  DelayedSync,
  Gesture,
  MIXED,
  colorValue,
  common,
  describeTargets,
  endFromField,
  fadeFromField,
  placePicker,
  startFromField,
} from '../../src/lib/model/segment-properties';
import { EditFlow } from '../../src/views/sequencer/edit-flow';
import { SequencerStore } from '../../src/lib/stores/sequencer.svelte';
import { FakeTransport } from '../support/fake-transport';
import { segment, sequence, track } from '../model/timeline-fixture';

/** Timers the test advances by hand. */
class ManualTimers {
  now = 0;
  private pending = new Map<number, { at: number; run: () => void }>();
  private next = 1;
  set = (run: () => void, ms: number): unknown => {
    const id = this.next++;
    this.pending.set(id, { at: this.now + ms, run });
    return id;
  };
  clear = (handle: unknown): void => {
    this.pending.delete(handle as number);
  };
  advance(ms: number): void {
    this.now += ms;
    for (const [id, entry] of [...this.pending].sort((a, b) => a[1].at - b[1].at)) {
      if (entry.at > this.now) continue;
      this.pending.delete(id);
      entry.run();
    }
  }
}

let fake: FakeTransport;
beforeEach(() => {
  fake = new FakeTransport();
  setTransport(fake);
});
afterEach(() => setTransport(null));

async function storeWith(segments = [segment('a', 0, 4000), segment('b', 5000, 9000)]) {
  const store = new SequencerStore();
  await store.newSequence('Show', 30000);
  store.sequence = sequence(segments);
  store.undo_stack = [];
  fake.calls = [];
  return store;
}

describe('one undo step per slider gesture', () => {
  it('a drag of twenty movements is one step; the earlier history stays', async () => {
    const store = await storeWith();
    store.selected_segment_ids = ['a', 'b'];
    store.updateSelectedSegments({ label: 'before' });
    expect(store.undo_stack).toHaveLength(1);
    const gesture = new Gesture(store);
    for (let i = 1; i <= 20; i++) {
      gesture.move();
      store.updateSelectedSegments({ opacity: i / 20 });
    }
    gesture.end();
    expect(store.undo_stack).toHaveLength(2);
    expect(store.selectedSegments.map((s) => s.opacity)).toEqual([1, 1]);
    store.undo();
    expect(store.sequence!.segments.map((s) => [s.label, s.opacity])).toEqual([
      ['before', 1],
      ['before', 1],
    ]);
    // The next edit after the gesture records its own step again.
    store.selected_segment_ids = ['a'];
    store.updateSelectedSegments({ opacity: 0.5 });
    expect(store.undo_stack).toHaveLength(2);
  });

  it('a control without a release ends its gesture after a quiet period', async () => {
    const store = await storeWith();
    const timers = new ManualTimers();
    const gesture = new Gesture(store, timers);
    store.selected_segment_ids = ['a'];
    for (const color of ['#111111', '#222222', '#333333']) {
      gesture.move(400);
      store.updateSelectedSegments({ color });
      timers.advance(100);
    }
    timers.advance(400);
    expect(gesture.active).toBe(false);
    store.updateSelectedSegments({ color: '#444444' });
    expect(store.undo_stack).toHaveLength(2);
  });
});

describe('sending from the panel', () => {
  it('sends the sequence once, 300 ms after the last change', () => {
    const timers = new ManualTimers();
    let sent = 0;
    const sync = new DelayedSync(() => sent++, timers);
    for (let i = 0; i < 10; i++) {
      sync.touch();
      timers.advance(50);
    }
    expect(sent).toBe(0);
    timers.advance(250);
    expect(sent).toBe(1);
  });

  it('the show name goes out with the view sync, not per key', async () => {
    const store = await storeWith();
    const timers = new ManualTimers();
    const flow = new EditFlow(store, () => {}, timers);
    for (const label of ['S', 'Sh', 'Sho', 'Show 2']) {
      store.sequence = { ...store.sequence!, label };
      flow.scheduleSync();
      timers.advance(40);
    }
    expect(fake.callsOf('set_sequence')).toHaveLength(0);
    timers.advance(150);
    expect(fake.callsOf('set_sequence')).toHaveLength(1);
    expect(JSON.parse(fake.callsOf('set_sequence')[0]!.args.sequenceJson as string).label).toBe('Show 2');
  });

  it('a duration typed as "45" over 30 s is taken only on change, keeping the crossfade', async () => {
    const store = await storeWith();
    store.sequence = { ...store.sequence!, loop_crossfade_ms: 2000 };
    // Before the fix every keystroke went through: "4" set 4 s and reset the crossfade for good.
    store.changeDuration(45000);
    expect(store.sequence.duration_ms).toBe(45000);
    expect(store.sequence.loop_crossfade_ms).toBe(2000);
    expect(store.undo_stack).toHaveLength(1);
  });
});

describe('typed fields and shared values', () => {
  const s = segment('a', 1000, 4000);
  it.each([
    ['start before the end', startFromField, 2.5, 2500],
    ['start at the end is refused', startFromField, 4, null],
    ['start past the end is refused, not a move', startFromField, 15, null],
    ['start below 0 becomes 0', startFromField, -1, 0],
    ['a half-typed start that is not a number', startFromField, Number.NaN, null],
    ['end after the start', endFromField, 6, 6000],
    ['end at the start is refused', endFromField, 1, null],
  ] as const)('%s', (_, read, seconds, expected) => expect(read(s, seconds)).toBe(expected));

  it('reads fades, colours and shared values', () => {
    expect(fadeFromField(Number.NaN)).toBe(0);
    expect(fadeFromField(250.4)).toBe(250);
    expect(colorValue('#ff8000')).toEqual({ Color: { r: 1, g: 128 / 255, b: 0, a: 1, w: 0, ct: 0.5 } });
    const three = [segment('a', 0, 1, 0, { opacity: 0.5 }), segment('b', 0, 1, 0, { opacity: 0.5 }), segment('c', 0, 1, 0, { opacity: 1 })];
    expect(common(three, (x) => x.opacity)).toBe(MIXED);
    expect(common(three.slice(0, 2), (x) => x.opacity)).toBe(0.5);
  });

  it.each([
    ['own targets', [segment('a', 0, 1, 0, { target_fixture_ids: ['f1'] })], [], { kind: 'own', ids: ['f1'] }],
    ['inherited from the track', [segment('a', 0, 1, 1)], ['f2', 'f3'], { kind: 'track', ids: ['f2', 'f3'] }],
    ['all fixtures', [segment('a', 0, 1, 0)], [], { kind: 'global' }],
    ['several, all own', [segment('a', 0, 1, 0, { target_fixture_ids: ['f1'] }), segment('b', 0, 1, 0, { target_fixture_ids: ['f2'] })], [], { kind: 'allOwn' }],
    ['several, some own', [segment('a', 0, 1, 0, { target_fixture_ids: ['f1'] }), segment('b', 0, 1, 0)], [], { kind: 'mixed' }],
  ])('targets: %s', (_, segments, trackFixtures, expected) => {
    const seq = sequence(segments, 2);
    seq.tracks[1] = track(1, { target_fixture_ids: trackFixtures });
    expect(describeTargets(seq, segments)).toEqual(expected);
  });

  it.each([
    ['near the bottom-right corner moves up and left', 1900, 1060, { left: 1920 - 256 - 8, top: 1080 - 320 - 8 }],
    ['in the middle stays at the anchor', 500, 400, { left: 500, top: 400 }],
    ['beyond the top-left is kept 8 px inside', -20, -5, { left: 8, top: 8 }],
  ])('the picker %s', (_, x, y, expected) => expect(placePicker(x, y, 256, 320, 1920, 1080)).toEqual(expected));
});
