import { describe, expect, it } from 'vitest';
import { paramDefinitions } from '../../src/lib/model/timeline/param-definitions';
import { EditFlow, HoverPreview, type Timers } from '../../src/views/sequencer/edit-flow';
import { segment, sequence } from '../model/timeline-fixture';

/** A clock and timers that move only when told. */
function fakeClock() {
  let now = 0;
  let next = 1;
  const pending = new Map<number, { at: number; fn: () => void }>();
  const timers: Timers = {
    set: (fn, ms) => {
      pending.set(next, { at: now + ms, fn });
      return next++;
    },
    clear: (handle) => void pending.delete(handle as number),
  };
  const advance = (ms: number) => {
    const end = now + ms;
    for (;;) {
      const due = [...pending.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
      if (!due) break;
      pending.delete(due[0]);
      now = due[1].at;
      due[1].fn();
    }
    now = end;
  };
  return { timers, advance, now: () => now };
}

function fakeStore() {
  const log: string[] = [];
  const store = {
    sequence: sequence([segment('a', 0, 1000)]),
    beginDragSnapshot: () => void log.push('begin'),
    endDragSnapshot: () => void log.push('end'),
    syncToBackend: () => {
      log.push(`sync ${store.sequence.segments[0]!.start_ms}`);
      return Promise.resolve();
    },
  };
  return { store, log };
}

const move = (start: number) => ({ type: 'MoveSegment' as const, segment_id: 'a', start_ms: start, track_id: 't0' });

describe('the edit flow', () => {
  it('groups a burst into one undo step and sends once, 150 ms after the last edit', () => {
    const clock = fakeClock();
    const { store, log } = fakeStore();
    const flow = new EditFlow(store, () => {}, clock.timers);
    flow.edit(move(100));
    clock.advance(100);
    flow.edit(move(200));
    clock.advance(149);
    expect(log).toEqual(['begin']);
    clock.advance(1);
    expect(log).toEqual(['begin', 'sync 200']);
    clock.advance(100);
    expect(log).toEqual(['begin', 'sync 200', 'end']);
    flow.edit(move(300));
    expect(log.at(-1)).toBe('begin');
  });

  it('sends a pending sync when the view closes 50 ms after an edit', () => {
    const clock = fakeClock();
    const { store, log } = fakeStore();
    const flow = new EditFlow(store, () => {}, clock.timers);
    flow.edit(move(700));
    clock.advance(50);
    void flow.close();
    expect(log).toEqual(['begin', 'end', 'sync 700']);
    clock.advance(1000);
    expect(log).toEqual(['begin', 'end', 'sync 700']);
  });

  it('sends a store operation that changed the sequence like a timeline edit, and one that changed nothing not at all', async () => {
    const clock = fakeClock();
    const { store, log } = fakeStore();
    const flow = new EditFlow(store, () => {}, clock.timers);
    const moved = (start: number) => () => void (store.sequence = sequence([segment('a', start, start + 1000)]));
    for (const [operation, expected] of [
      [moved(400), ['sync 400']],
      [() => 'nothing changed', []],
      [() => Promise.resolve().then(moved(900)), ['sync 900']],
    ] as const) {
      log.length = 0;
      await flow.storeEdit(operation);
      expect(log).toEqual([]);
      clock.advance(150);
      expect(log).toEqual(expected);
    }
  });

  it('does nothing without a sequence', () => {
    const { store, log } = fakeStore();
    (store as { sequence: unknown }).sequence = null;
    new EditFlow(store as never).edit(move(1));
    expect(log).toEqual([]);
  });
});

describe('the hover preview', () => {
  it('sends at most every 40 ms with one trailing send, null at once, and null on close', () => {
    const clock = fakeClock();
    const sent: (number | null)[] = [];
    let hover: number | null = 1000;
    const preview = new HoverPreview((ms) => sent.push(ms), () => hover, clock.now, clock.timers);
    preview.update();
    for (let i = 1; i <= 10; i++) {
      clock.advance(5);
      hover = 1000 + i;
      preview.update();
    }
    // 50 ms of moves every 5 ms: the first at once, one trailing send at 40 ms with the value then.
    expect(sent).toEqual([1000, 1007]);
    clock.advance(100);
    expect(sent).toEqual([1000, 1007, 1010]);
    preview.update();
    expect(sent.length).toBe(3);
    hover = null;
    preview.update();
    expect(sent.at(-1)).toBeNull();
    preview.close();
    expect(sent.slice(-2)).toEqual([null, null]);
  });
});

describe('automatable parameters', () => {
  it('keeps Float, Integer and Color with their defaults', () => {
    const defs = paramDefinitions([
      { id: 'speed', name: 'Speed', param_type: { type: 'Float', config: { default: 2, min: 0, max: 5 } } },
      { id: 'count', name: 'Count', param_type: { type: 'Integer', config: {} } },
      { id: 'tint', name: 'Tint', param_type: { type: 'Color', config: {} } },
      { id: 'on', name: 'On', param_type: { type: 'Boolean', config: { default: true } } },
    ]);
    expect(defs.map((d) => [d.id, d.value_type, d.default])).toEqual([
      ['speed', 'Float', { Float: 2 }],
      ['count', 'Integer', { Integer: 0 }],
      ['tint', 'Color', { Color: { r: 1, g: 1, b: 1, a: 1, w: 0, ct: 0.5 } }],
    ]);
  });
});
