import { describe, expect, it } from 'vitest';
import { jsonEqual } from '../../src/lib/model/json-equal';

describe('jsonEqual', () => {
  const segment = { id: 's1', start_ms: 0, end_ms: 500, automations: [{ parameter_id: 'p', keyframes: [{ time_ms: 0, value: { Float: 1 } }] }] };
  const cases: [string, unknown, unknown, boolean][] = [
    ['the same numbers', 1, 1, true],
    ['different numbers', 1, 2, false],
    ['null and an object', null, {}, false],
    ['null and null', null, null, true],
    ['a text and a number', '1', 1, false],
    ['an array and an object', [], {}, false],
    ['equal records written apart', segment, structuredClone(segment), true],
    ['members in another order', { a: 1, b: 2 }, { b: 2, a: 1 }, true],
    ['a member more', { a: 1 }, { a: 1, b: 2 }, false],
    ['a member fewer', { a: 1, b: 2 }, { a: 1 }, false],
    ['a member undefined is absent', { a: 1, b: undefined }, { a: 1 }, true],
    ['an absent member and an undefined one the other way', { a: 1 }, { a: 1, b: undefined }, true],
    ['null is not absent', { a: 1, b: null }, { a: 1 }, false],
    ['one member differs with as many members', { a: 1, b: 2 }, { a: 1, c: 2 }, false],
    ['a keyframe value deep inside', segment, { ...segment, automations: [{ parameter_id: 'p', keyframes: [{ time_ms: 0, value: { Float: 2 } }] }] }, false],
    ['arrays of other lengths', [1, 2], [1, 2, 3], false],
    ['arrays in another order', [1, 2], [2, 1], false],
  ];
  it.each(cases)('%s', (_, a, b, equal) => {
    expect(jsonEqual(a, b)).toBe(equal);
    expect(jsonEqual(b, a)).toBe(equal);
  });
});
