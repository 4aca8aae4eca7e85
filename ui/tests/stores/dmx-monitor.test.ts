import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../../src/lib/bridge/transport';
import { DmxMonitorStore, type DmxMonitorEvent, type FrameScheduler } from '../../src/lib/stores/dmx-monitor.svelte';
import { FakeTransport } from '../support/fake-transport';

/** Display frames run when the test says so. */
class Frames implements FrameScheduler {
  waiting = new Map<number, () => void>();
  requested = 0;
  private next = 1;
  request(callback: () => void): number {
    this.requested++;
    this.waiting.set(this.next, callback);
    return this.next++;
  }
  cancel(handle: number): void {
    this.waiting.delete(handle);
  }
  run(): void {
    const due = [...this.waiting.values()];
    this.waiting.clear();
    for (const callback of due) callback();
  }
}

let fake: FakeTransport;
let frames: Frames;
let store: DmxMonitorStore;
beforeEach(() => {
  fake = new FakeTransport();
  setTransport(fake);
  frames = new Frames();
  store = new DmxMonitorStore(frames);
});
afterEach(() => setTransport(null));

const universe = (number: number, fill = 0) => ({ number, target_address: '127.0.0.1:6454', dmx_data: new Array(512).fill(fill) });
const event = (index: number, total: number, number: number | null = index, fill = 0): DmxMonitorEvent => ({
  index,
  total,
  universe: number === null ? null : universe(number, fill),
});
const sent = () => fake.callsOf('set_dmx_monitor').map((call) => call.args.index);
const emit = (payload: DmxMonitorEvent) => fake.emit('dmx-monitor', payload);

describe('the DMX monitor store', () => {
  it('subscribes once and shows only the newest payload of a display frame', () => {
    store.subscribe();
    store.subscribe();
    expect(sent()).toEqual([0]);
    emit(event(0, 3, 0, 1));
    emit(event(0, 3, 0, 2));
    emit(event(0, 3, 0, 3));
    expect([frames.requested, store.version, store.universe]).toEqual([1, 0, null]);
    frames.run();
    expect([store.version, store.total, store.universe?.dmx_data[0]]).toEqual([1, 3, 3]);
    frames.run();
    expect(store.version).toBe(1);
  });

  it.each([
    ['the same values again', 0, 0, false],
    ['one value changed', 0, 5, true],
    ['another universe number', 1, 0, true],
  ])('a report of %s', (_case, number, fill, anew) => {
    store.subscribe();
    emit(event(0, 3, 0, 0));
    frames.run();
    const shown = store.universe;
    emit({ index: 0, total: 3, universe: universe(number, fill) });
    frames.run();
    expect([store.universe !== shown, store.universe?.number, store.universe?.dmx_data[0], store.version]).toEqual([anew, number, fill, 2]);
  });

  it('takes the total from events for another index, but not their universe', () => {
    store.subscribe();
    emit(event(5, 7));
    frames.run();
    expect([store.total, store.universe]).toEqual([7, null]);
  });

  it.each([
    // [case, total, moves from index 1, index after, sent after subscribe]
    ['select 7 of 3 picks 2', 3, (s: DmxMonitorStore) => s.select(7), 2, [2]],
    ['select below 0 picks 0', 3, (s: DmxMonitorStore) => s.select(-4), 0, [0]],
    ['next', 3, (s: DmxMonitorStore) => s.next(), 2, [2]],
    ['next on the last stays', 2, (s: DmxMonitorStore) => s.next(), 1, []],
    ['prev', 3, (s: DmxMonitorStore) => s.prev(), 0, [0]],
    ['the same index sends nothing', 3, (s: DmxMonitorStore) => s.select(1), 1, []],
  ])('%s', (_name, total, move, index, after) => {
    store.subscribe();
    emit(event(0, total));
    frames.run();
    store.select(1);
    emit(event(1, total));
    frames.run();
    fake.calls = [];
    move(store);
    expect([store.index, sent()]).toEqual([index, after]);
    if (after.length > 0) expect(store.universe).toBeNull();
  });

  it('leaves with null and comes back with the index shown last', () => {
    store.subscribe();
    emit(event(0, 3));
    frames.run();
    store.next();
    emit(event(1, 3, 1, 9));
    frames.run();
    expect(store.universe?.dmx_data[0]).toBe(9);
    emit(event(1, 3, 1, 8));
    store.unsubscribe();
    expect([frames.waiting.size, store.universe]).toEqual([0, null]);
    emit(event(1, 3, 1, 9));
    frames.run();
    expect([store.version, store.universe, store.index, store.total]).toEqual([2, null, 1, 3]);
    store.select(2); // not subscribed: nothing is sent
    store.unsubscribe();
    store.subscribe();
    expect(sent()).toEqual([0, 1, null, 2]);
  });

  it.each([
    // [case, index before, event, index after, sent]
    ['five outputs shrink to two', 4, event(4, 2, null), 1, [1]],
    ['all outputs go away', 2, event(2, 0, null), 0, [0]],
    ['an index in range stays', 1, event(1, 2), 1, []],
  ])('brings the index back in range when outputs go away: %s', (_name, before, payload, after, expected) => {
    store.subscribe();
    emit(event(0, 5));
    frames.run();
    store.select(before);
    fake.calls = [];
    emit(payload);
    frames.run();
    expect([store.index, sent()]).toEqual([after, expected]);
    if (expected.length > 0) expect(store.universe).toBeNull();
  });

  it('ignores a failing set_dmx_monitor', async () => {
    fake.answer('set_dmx_monitor', () => {
      throw new Error('Render-Schleife nicht gestartet!');
    });
    store.subscribe();
    store.unsubscribe();
    await Promise.resolve();
    expect(sent()).toEqual([0, null]);
  });

  it('while the next output is wanted, asks for it and the shown one in turn and keeps it apart', () => {
    store.subscribe();
    emit(event(0, 3, 0, 1));
    frames.run();
    store.setNeighbourWanted(true);
    fake.calls = [];
    emit(event(0, 3, 0, 1));
    frames.run();
    emit(event(1, 3, 1, 9));
    frames.run();
    expect(sent()).toEqual([1, 0]);
    expect([store.universe?.dmx_data[0], store.neighbour?.dmx_data[0], store.neighbour?.number]).toEqual([1, 9, 1]);
    // A late event of the output not watched changes nothing; not wanted any more: back to the
    // shown output only.
    emit(event(1, 3, 1, 9));
    frames.run();
    expect(sent()).toEqual([1, 0]);
    emit(event(0, 3, 0, 1));
    frames.run();
    store.setNeighbourWanted(false);
    expect(sent()).toEqual([1, 0, 1, 0]);
    expect(store.neighbour).toBeNull();
    emit(event(0, 3, 0, 1));
    frames.run();
    expect(sent()).toEqual([1, 0, 1, 0]);
  });

  it('has no next output to ask for on the last one, and forgets the next one when stepping', () => {
    store.subscribe();
    emit(event(0, 2));
    frames.run();
    store.select(1);
    store.setNeighbourWanted(true);
    fake.calls = [];
    emit(event(1, 2, 1, 4));
    frames.run();
    expect(sent()).toEqual([]);
    store.select(0);
    emit(event(0, 2, 0, 4));
    frames.run();
    emit(event(1, 2, 1, 5));
    frames.run();
    expect(store.neighbour?.dmx_data[0]).toBe(5);
    store.select(1);
    expect(store.neighbour).toBeNull();
    store.unsubscribe();
    expect(sent().at(-1)).toBeNull();
  });

  it('keeps the modes', () => {
    store.setViewMode('2d');
    store.setDisplayMode('hex');
    store.subscribe();
    store.unsubscribe();
    expect([store.view_mode, store.display_mode]).toEqual(['2d', 'hex']);
  });
});
