import { describe, expect, it } from 'vitest';
import {
  SelectModel,
  TYPE_AHEAD_RESET_MS,
  labelFor,
  listHeight,
  placeList,
  type SelectOption,
  type Timers,
} from '../../src/lib/components/select-model.svelte';

const ABC: SelectOption[] = [
  { value: 'a', label: 'Alpha' },
  { value: 'b', label: 'Beta', disabled: true },
  { value: 'g', label: 'Gamma' },
];

/** Timers the test advances by hand. */
class ManualTimers implements Timers {
  now = 0;
  private pending = new Map<number, { at: number; run: () => void }>();
  private next = 1;
  set(run: () => void, ms: number): unknown {
    const id = this.next++;
    this.pending.set(id, { at: this.now + ms, run });
    return id;
  }
  clear(handle: unknown): void {
    this.pending.delete(handle as number);
  }
  advance(ms: number): void {
    this.now += ms;
    for (const [id, timer] of [...this.pending]) {
      if (timer.at <= this.now) {
        this.pending.delete(id);
        timer.run();
      }
    }
  }
}

function model(options: SelectOption[], value: unknown, timers = new ManualTimers()) {
  const select = new SelectModel(
    () => options,
    () => value,
    timers,
  );
  return { select, timers };
}

const rect = (top: number, height = 24, left = 10, width = 120) => ({ top, left, width, height, bottom: top + height, right: left + width });

describe('SelectBox keys', () => {
  it.each([
    // value, keys pressed after opening, highlighted option afterwards
    ['a', ['ArrowDown'], 2],
    ['a', ['ArrowDown', 'ArrowDown'], 0],
    ['a', ['ArrowUp'], 2],
    ['g', ['ArrowDown'], 0],
    ['a', ['g'], 2],
    ['a', ['b'], 0],
    ['g', ['b'], 2],
    ['g', ['Home'], 0],
    ['a', ['End'], 2],
    ['a', ['G'], 2],
    ['a', ['x'], 0],
  ] as const)('from %s, %j highlights %i', (value, keys, expected) => {
    const { select } = model(ABC, value);
    select.show();
    for (const key of keys) select.key(key);
    expect(select.highlighted).toBe(expected);
  });

  it.each([
    ['Enter', 'open'],
    [' ', 'open'],
    ['ArrowDown', 'open'],
    ['ArrowUp', 'open'],
    ['Escape', undefined],
    ['a', undefined],
  ])('closed trigger: %j gives %s', (key, action) => {
    const { select } = model(ABC, 'a');
    expect(select.key(key).action).toBe(action);
  });

  it.each([
    ['Enter', 'choose', true],
    [' ', 'choose', true],
    ['Escape', 'close-focus', true],
    ['Tab', 'close', false],
  ] as const)('open list: %j gives %s', (key, action, prevented) => {
    const { select } = model(ABC, 'a');
    select.show();
    expect(select.key(key)).toEqual({ handled: prevented, action });
  });

  it('type-ahead collects characters and forgets them 500 ms after the last key', () => {
    const options = [
      { value: 1, label: 'Gamma' },
      { value: 2, label: 'Garnet' },
      { value: 3, label: 'Gold' },
    ];
    const { select, timers } = model(options, 1);
    select.show();
    select.key('g');
    select.key('o');
    expect([select.buffer, select.highlighted]).toEqual(['go', 2]);
    timers.advance(TYPE_AHEAD_RESET_MS - 1);
    select.key('l');
    expect(select.buffer).toBe('gol');
    timers.advance(TYPE_AHEAD_RESET_MS);
    expect(select.buffer).toBe('');
    select.key('g');
    select.key('a');
    select.key('r');
    expect(select.highlighted).toBe(1);
  });

  it('modified keys are no type-ahead', () => {
    const { select } = model(ABC, 'a');
    select.show();
    expect(select.key('g', { ctrl: true }).handled).toBe(false);
    expect(select.highlighted).toBe(0);
  });

  it('disabled options cannot be highlighted or chosen', () => {
    const { select } = model(ABC, 'a');
    select.show();
    select.hover(1);
    expect(select.highlighted).toBe(0);
    expect(select.choosable(1)).toBeNull();
    expect(select.choosable(2)).toBe(2);
    expect(select.choosable(7)).toBeNull();
  });
});

describe('SelectBox label and start of the highlight', () => {
  it.each([
    ['a', 'Alpha', 0],
    ['g', 'Gamma', 2],
    ['zzz', '', 0],
    [null, '', 0],
  ])('value %j shows %j and opens on %i', (value, label, highlighted) => {
    const { select } = model(ABC, value);
    expect(select.label).toBe(label);
    select.show();
    expect(select.highlighted).toBe(highlighted);
  });

  it('values are compared as text', () => {
    expect(labelFor([{ value: 3, label: 'Three' }], '3')).toBe('Three');
    expect(labelFor([{ value: '4', label: 'Four' }], 4)).toBe('Four');
  });

  it('the first enabled option when the first ones are disabled', () => {
    const { select } = model([{ value: 1, label: 'One', disabled: true }, ...ABC], 'none');
    select.show();
    expect(select.highlighted).toBe(1);
  });
});

describe('SelectBox placement', () => {
  it.each([
    // options, trigger top, window height, opens up
    [12, 768 - 100 - 24, 768, true],
    [12, 100, 768, false],
    [2, 768 - 100 - 24, 768, false],
    [12, 60, 200, false],
    [12, 150, 200, true],
  ])('%i options under a trigger at %i in a window of %i: up %s', (count, top, height, up) => {
    const place = placeList(rect(top), count, height);
    expect(place.openUp).toBe(up);
    expect(place.width).toBe(120);
    expect(place.left).toBe(10);
  });

  it('the list height is 32 per option and 8, at most 280', () => {
    expect([listHeight(3), listHeight(8), listHeight(9), listHeight(12)]).toEqual([104, 264, 280, 280]);
  });
});
