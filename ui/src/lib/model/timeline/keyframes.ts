// Keyframe evaluation: the easing curves, the cubic-bezier easing and the interpolation of
// parameter values. The same curve as the render engine's, so what the editors draw is what plays.
import type { Keyframe } from '../sequence-edits';

export type Easing = 'Linear' | 'EaseIn' | 'EaseOut' | 'EaseInOut' | 'EaseInCubic' | 'EaseOutCubic' | 'EaseInOutCubic';
export const EASINGS: Easing[] = ['Linear', 'EaseIn', 'EaseOut', 'EaseInOut', 'EaseInCubic', 'EaseOutCubic', 'EaseInOutCubic'];

/** The easing curve at t ∈ 0 ... 1; unknown names are linear. */
export function easeCurve(easing: string | undefined, t: number): number {
  switch (easing) {
    case 'EaseIn':
      return t * t;
    case 'EaseOut':
      return 1 - (1 - t) * (1 - t);
    case 'EaseInOut':
      return t < 0.5 ? 2 * t * t : 1 - (2 - 2 * t) ** 2 / 2;
    case 'EaseInCubic':
      return t * t * t;
    case 'EaseOutCubic':
      return 1 - (1 - t) ** 3;
    case 'EaseInOutCubic':
      return t < 0.5 ? 4 * t * t * t : 1 - (2 - 2 * t) ** 3 / 2;
    default:
      return t;
  }
}

const EPSILON = 1e-7;

/** The curve from (0, 0) to (1, 1) with control points (x1, y1), (x2, y2), read at x. */
export function cubicBezierEase(x: number, x1: number, y1: number, x2: number, y2: number): number {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  const cx = 3 * x1;
  const bx = 3 * (x2 - x1) - cx;
  const ax = 1 - cx - bx;
  const cy = 3 * y1;
  const by = 3 * (y2 - y1) - cy;
  const ay = 1 - cy - by;
  const X = (s: number) => ((ax * s + bx) * s + cx) * s;
  const Y = (s: number) => ((ay * s + by) * s + cy) * s;
  const slope = (s: number) => (3 * ax * s + 2 * bx) * s + cx;
  let s = x;
  for (let i = 0; i < 8; i++) {
    const error = X(s) - x;
    if (Math.abs(error) < EPSILON) return Y(s);
    const d = slope(s);
    if (Math.abs(d) < EPSILON) break;
    s -= error / d;
  }
  let lo = 0;
  let hi = 1;
  s = x;
  while (lo < hi) {
    const value = X(s);
    if (Math.abs(value - x) < EPSILON) return Y(s);
    if (x > value) lo = s;
    else hi = s;
    const next = (lo + hi) / 2;
    if (next === s) break;
    s = next;
  }
  return Y(s);
}

type Color = { r: number; g: number; b: number; a: number; w: number; ct: number };
const COLOR_CHANNELS = ['r', 'g', 'b', 'a', 'w', 'ct'] as const;

function single(value: unknown, kind: 'Float' | 'Integer' | 'Color'): unknown {
  if (value && typeof value === 'object' && kind in value) return (value as Record<string, unknown>)[kind];
  return undefined;
}

/** Between two parameter values at e; values of different kinds switch at the halfway point. */
export function interpolateValue(a: unknown, b: unknown, e: number): unknown {
  const fa = single(a, 'Float');
  const fb = single(b, 'Float');
  if (typeof fa === 'number' && typeof fb === 'number') return { Float: fa + (fb - fa) * e };
  const ia = single(a, 'Integer');
  const ib = single(b, 'Integer');
  if (typeof ia === 'number' && typeof ib === 'number') return { Integer: Math.round(ia + (ib - ia) * e) };
  const ca = single(a, 'Color') as Partial<Color> | undefined;
  const cb = single(b, 'Color') as Partial<Color> | undefined;
  if (ca && cb && typeof ca === 'object' && typeof cb === 'object') {
    const out = {} as Color;
    for (const channel of COLOR_CHANNELS) {
      const from = Number(ca[channel] ?? 0);
      const to = Number(cb[channel] ?? 0);
      out[channel] = from + (to - from) * e;
    }
    return { Color: out };
  }
  return e >= 0.5 ? b : a;
}

function tangent(value: unknown, fallback: [number, number]): [number, number] {
  if (Array.isArray(value) && value.length >= 2 && typeof value[0] === 'number' && typeof value[1] === 'number') return [value[0], value[1]];
  return fallback;
}

/** The value of sorted keyframes at local time t; undefined without keyframes. */
export function evaluateKeyframes(keyframes: Keyframe[], t: number): unknown {
  if (keyframes.length === 0) return undefined;
  const first = keyframes[0]!;
  const last = keyframes[keyframes.length - 1]!;
  if (t <= first.time_ms) return first.value;
  if (t >= last.time_ms) return last.value;
  let lo = 0;
  let hi = keyframes.length - 1;
  while (hi - lo > 1) {
    const mid = (lo + hi) >> 1;
    if (keyframes[mid]!.time_ms <= t) lo = mid;
    else hi = mid;
  }
  const a = keyframes[lo]!;
  const b = keyframes[hi]!;
  const span = b.time_ms - a.time_ms;
  const p = span > 0 ? (t - a.time_ms) / span : 0;
  let e: number;
  if (a.interp === 'bezier') {
    const [x1, y1] = tangent(a.out_tangent, [1 / 3, 1 / 3]);
    const [dx2, dy2] = tangent(b.in_tangent, [-1 / 3, -1 / 3]);
    e = Math.min(1, Math.max(0, cubicBezierEase(p, x1, y1, 1 + dx2, 1 + dy2)));
  } else {
    e = easeCurve(a.easing, p);
  }
  return interpolateValue(a.value, b.value, e);
}
