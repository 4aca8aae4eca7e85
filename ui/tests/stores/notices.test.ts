import { describe, expect, it } from 'vitest';
import { LED_COUNT_RANGE, PORT_RANGE, START_ADDRESS_RANGE, UNIVERSE_RANGE, inRange, readWhole } from '../../src/lib/model/number-fields';
import { NOTICE_LIMIT, NOTICE_MS, NoticesStore } from '../../src/lib/stores/notices.svelte';
import { fixtureAdd } from '../../src/panels/device-tree/device-tree';

describe('the number fields', () => {
  it.each([
    ['an empty port', '', PORT_RANGE, null],
    ['port 0', '0', PORT_RANGE, null],
    ['port 65536', '65536', PORT_RANGE, null],
    ['port 6454', ' 6454 ', PORT_RANGE, 6454],
    ['a fraction', '12.5', PORT_RANGE, null],
    ['an exponent', '1e3', PORT_RANGE, null],
    ['universe 0', '0', UNIVERSE_RANGE, 0],
    ['universe -1', '-1', UNIVERSE_RANGE, null],
    ['start address 512', '512', START_ADDRESS_RANGE, 512],
    ['start address 513', '513', START_ADDRESS_RANGE, null],
    ['LED count 0', '0', LED_COUNT_RANGE, null],
    ['LED count 5000000 (the back end decides the cap)', '5000000', LED_COUNT_RANGE, 5000000],
  ])('%s reads as %s', (_case, text, range, expected) => {
    expect(readWhole(text, range)).toBe(expected);
  });

  it.each([
    [30, true],
    [0, false],
    [null, false],
    [Number.NaN, false],
    [2.5, false],
  ])('LED count %s is in range: %s', (value, expected) => {
    expect(inRange(value, LED_COUNT_RANGE)).toBe(expected);
  });

  it('the add-fixture form names every field that cannot be sent', () => {
    expect(fixtureAdd({ universe: 0, name: ' Strip ', ledType: 'RGB', startAddress: 1, ledCount: 30 })).toEqual({
      ok: true,
      fields: { universe: 0, name: 'Strip', ledType: 'RGB', startAddress: 1, ledCount: 30, pixelOffset: 0 },
    });
    expect(fixtureAdd({ universe: null, name: '', ledType: 'RGB', startAddress: 600, ledCount: 0 })).toEqual({
      ok: false,
      invalid: ['name', 'ledCount', 'universe', 'startAddress'],
    });
  });
});

describe('the notices store', () => {
  function store() {
    const timers: { run: () => void; ms: number }[] = [];
    const notices = new NoticesStore((run, ms) => timers.push({ run, ms }));
    return { notices, timers };
  }

  it('shows a notice until its time is up or it is closed', () => {
    const { notices, timers } = store();
    const first = notices.error('Nicht übernommen: nein');
    notices.info('Rainbow is on the timeline');
    expect(notices.notices.map((notice) => notice.kind)).toEqual(['error', 'info']);
    expect(timers.map((timer) => timer.ms)).toEqual([NOTICE_MS.error, NOTICE_MS.info]);
    notices.dismiss(first);
    expect(notices.notices.map((notice) => notice.text)).toEqual(['Rainbow is on the timeline']);
    timers[1]!.run();
    expect(notices.notices).toEqual([]);
  });

  it('the same text replaces the shown one, and no more than the limit show', () => {
    const { notices } = store();
    notices.error('a');
    notices.error('b');
    notices.error('a');
    expect(notices.notices.map((notice) => notice.text)).toEqual(['b', 'a']);
    for (let i = 0; i < NOTICE_LIMIT + 2; i++) notices.info(`n${i}`);
    expect(notices.notices).toHaveLength(NOTICE_LIMIT);
    expect(notices.notices.at(-1)!.text).toBe(`n${NOTICE_LIMIT + 1}`);
  });
});
