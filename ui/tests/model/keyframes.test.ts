import { describe, expect, it } from 'vitest';
import { cubicBezierEase, easeCurve, evaluateKeyframes, interpolateValue } from '../../src/lib/model/timeline/keyframes';

const kf = (time_ms: number, value: unknown, easing = 'Linear', extra: Record<string, unknown> = {}) => ({ time_ms, value, easing, ...extra });

describe('easeCurve', () => {
  it.each([
    ['Linear', 0.25, 0.25],
    ['EaseIn', 0.5, 0.25],
    ['EaseOut', 0.5, 0.75],
    ['EaseInOut', 0.25, 0.125],
    ['EaseInOut', 0.75, 0.875],
    ['EaseInCubic', 0.5, 0.125],
    ['EaseOutCubic', 0.5, 0.875],
    ['EaseInOutCubic', 0.25, 0.0625],
    ['EaseInOutCubic', 0.75, 0.9375],
    ['Unknown', 0.3, 0.3],
  ])('%s at %f is %f', (easing, t, e) => expect(easeCurve(easing, t)).toBeCloseTo(e, 10));
});

describe('cubicBezierEase', () => {
  it.each([
    [-0.5, 0],
    [1.5, 1],
    [0.3, 0.3],
  ])('the straight line at %f is %f', (x, y) => expect(cubicBezierEase(x, 1 / 3, 1 / 3, 2 / 3, 2 / 3)).toBeCloseTo(y, 6));
  it('follows the standard ease curve', () => {
    expect(cubicBezierEase(0.5, 0.25, 0.1, 0.25, 1)).toBeCloseTo(0.8024, 3);
  });
});

describe('evaluateKeyframes', () => {
  const linear = [kf(0, { Float: 0 }), kf(1000, { Float: 1 })];
  it.each([
    ['linear at 250 ms', linear, 250, { Float: 0.25 }],
    ['EaseIn at 250 ms', [kf(0, { Float: 0 }, 'EaseIn'), kf(1000, { Float: 1 })], 250, { Float: 0.0625 }],
    ['EaseInOut at 750 ms', [kf(0, { Float: 0 }, 'EaseInOut'), kf(1000, { Float: 1 })], 750, { Float: 0.875 }],
    ['integers at 40 %', [kf(0, { Integer: 0 }), kf(1000, { Integer: 3 })], 400, { Integer: 1 }],
    ['Float then Integer before the middle', [kf(0, { Float: 0.2 }), kf(1000, { Integer: 3 })], 499, { Float: 0.2 }],
    ['Float then Integer at the middle', [kf(0, { Float: 0.2 }), kf(1000, { Integer: 3 })], 500, { Integer: 3 }],
    ['before the first', [kf(100, { Float: 0.5 }), kf(1000, { Float: 1 })], 0, { Float: 0.5 }],
    ['after the last', linear, 5000, { Float: 1 }],
    ['bezier without tangents is straight', [kf(0, { Float: 0 }, 'EaseIn', { interp: 'bezier' }), kf(1000, { Float: 1 })], 300, { Float: 0.3 }],
  ])('%s', (_, keyframes, t, expected) => {
    const value = evaluateKeyframes(keyframes, t) as Record<string, number>;
    const [kind, number] = Object.entries(expected)[0]!;
    expect(Object.keys(value)).toEqual([kind]);
    expect(value[kind]).toBeCloseTo(number as number, 6);
  });

  it('has no value without keyframes', () => expect(evaluateKeyframes([], 5)).toBeUndefined());

  it('blends colours channel by channel', () => {
    const a = { Color: { r: 0, g: 1, b: 0, a: 1, w: 0, ct: 0.5 } };
    const b = { Color: { r: 1, g: 0, b: 0, a: 1, w: 1, ct: 0.5 } };
    expect(interpolateValue(a, b, 0.25)).toEqual({ Color: { r: 0.25, g: 0.75, b: 0, a: 1, w: 0.25, ct: 0.5 } });
  });
});
