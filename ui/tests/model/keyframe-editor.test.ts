import { describe, expect, it } from 'vitest';
import {
  KF_HEADER,
  KF_ROW_HEIGHT,
  clampView,
  colorStops,
  curvePoints,
  diamonds,
  fitScale,
  hitKeyframe,
  keyframeEditorHeight,
  keyframeRows,
  pickedColor,
  plotRect,
  rowRect,
  shownEasing,
  shownValue,
  targetIndex,
  typedValue,
  valueAtY,
  zoomView,
} from '../../src/lib/model/keyframe-rows';
import { paramDefinitions } from '../../src/lib/model/timeline/param-definitions';
import { segment } from './timeline-fixture';

const param = (id: string, type: string, config: Record<string, unknown> = {}) => ({ id, name: id, param_type: { type, config } });
const kf = (time_ms: number, value: unknown, easing = 'Linear') => ({ time_ms, value, easing });
const WIDTH = 1012; // 1000 px of plot at the fit scale

function rowsOf(parameters: unknown[], automations: { parameter_id: string; keyframes: ReturnType<typeof kf>[] }[] = [], length = 1000) {
  const s = segment('a', 0, length, 0, { automations });
  return { s, rows: keyframeRows(s, paramDefinitions(parameters as { id: string }[])) };
}

describe('keyframe rows', () => {
  it.each([
    ['a range from the config', param('p', 'Float', { min: 0, max: 10, default: 2 }), { valueType: 'Float', min: 0, max: 10, hint: { Float: 2 } }],
    ['min = max is widened by one', param('p', 'Float', { min: 2, max: 2 }), { min: 2, max: 3 }],
    ['no range means 0 ... 1', param('p', 'Integer'), { valueType: 'Integer', min: 0, max: 1, hint: { Integer: 0 } }],
    ['a colour without default is white', param('c', 'Color'), { valueType: 'Color', hint: { Color: { r: 1, g: 1, b: 1, a: 1, w: 0, ct: 0.5 } } }],
  ])('%s', (_, parameter, expected) => {
    expect(rowsOf([parameter]).rows[0]).toMatchObject(expected);
  });

  it('keeps only Float, Integer and Color parameters', () => {
    expect(rowsOf([param('b', 'Boolean'), param('e', 'Enum'), param('f', 'Float')]).rows.map((row) => row.id)).toEqual(['f']);
    expect(rowsOf([param('b', 'Boolean'), param('e', 'Enum')]).rows).toEqual([]);
  });

  it('draws min = max = 2 over 2 ... 3: the value 2.5 sits in the middle of the plot', () => {
    const { rows } = rowsOf([param('p', 'Float', { min: 2, max: 2 })], [{ parameter_id: 'p', keyframes: [kf(0, { Float: 2 }), kf(1000, { Float: 3 }), kf(500, { Float: 2.5 })].sort((a, b) => a.time_ms - b.time_ms) }]);
    const view = { pxPerMs: fitScale(WIDTH, 1000), scrollMs: 0 };
    const plot = plotRect(rowRect(0, KF_ROW_HEIGHT, 0, WIDTH), view, 1000);
    const ys = diamonds(rows[0]!, plot, 1000).map((d) => d.y);
    expect(ys).toEqual([plot.y + plot.height, plot.y + plot.height / 2, plot.y]);
  });
});

describe('pointer to value and hits', () => {
  const { rows } = rowsOf([param('p', 'Float', { min: 0, max: 10 }), param('n', 'Integer', { min: 0, max: 10 })], [{ parameter_id: 'p', keyframes: [kf(500, { Float: 5 })] }]);
  const view = { pxPerMs: fitScale(WIDTH, 1000), scrollMs: 0 };
  const layout = { rowHeight: KF_ROW_HEIGHT, scrollY: 0, canvasWidth: WIDTH, view, lengthMs: 1000 };
  const plot0 = plotRect(rowRect(0, KF_ROW_HEIGHT, 0, WIDTH), view, 1000);
  const plot1 = plotRect(rowRect(1, KF_ROW_HEIGHT, 0, WIDTH), view, 1000);

  it.each([
    ['Float at half height of 0 ... 10', 0, plot0.y + plot0.height / 2, { Float: 5 }],
    ['Integer at half height', 1, plot1.y + plot1.height / 2, { Integer: 5 }],
    ['above the plot is clamped to max', 0, plot0.y - 20, { Float: 10 }],
  ])('%s', (_, row, y, expected) => {
    const plot = row === 0 ? plot0 : plot1;
    expect(valueAtY(y, rows[row]!, plot, rows[row]!.hint)).toEqual(expected);
  });

  it.each([
    ['a diamond within 9.5 px', 6 + 500 + 9, plot0.y + plot0.height / 2 - 9, { kind: 'keyframe', row: 0, index: 0 }],
    ['just outside it, on the plot', 6 + 500 + 10, plot0.y + plot0.height / 2, { kind: 'plot', row: 0 }],
    ['the second row', 100, plot1.y + 5, { kind: 'plot', row: 1 }],
    ['the header band', 100, KF_HEADER - 1, null],
    ['the row inset, outside the plot', 100, plot1.y - 2, null],
  ])('%s', (_, x, y, expected) => expect(hitKeyframe(rows, x, y, layout)).toEqual(expected));
});

describe('row drawing', () => {
  it('samples 16 points per span between the end points', () => {
    const { rows } = rowsOf([param('p', 'Float')], [{ parameter_id: 'p', keyframes: [kf(100, { Float: 0 }), kf(600, { Float: 1 })] }]);
    const view = { pxPerMs: 1, scrollMs: 0 };
    const plot = plotRect(rowRect(0, KF_ROW_HEIGHT, 0, WIDTH), view, 1000);
    const points = curvePoints(rows[0]!, plot, 1000);
    expect(points).toHaveLength(2 + 16 + 2);
    expect(points[0]!.y).toBe(points[1]!.y);
    expect(points[points.length - 1]!.x).toBe(plot.x + 1000);
  });

  it('draws colour rows as stops every 3 px in hex', () => {
    const red = { Color: { r: 1, g: 0, b: 0, a: 1, w: 0, ct: 0.5 } };
    const blue = { Color: { r: 0, g: 0, b: 1, a: 1, w: 0, ct: 0.5 } };
    const { rows } = rowsOf([param('c', 'Color')], [{ parameter_id: 'c', keyframes: [kf(0, red), kf(1000, blue)] }]);
    const view = { pxPerMs: 0.1, scrollMs: 0 };
    const plot = plotRect(rowRect(0, KF_ROW_HEIGHT, 0, 200), view, 1000);
    const stops = colorStops(rows[0]!, plot, 1000, 200);
    expect(stops.map((stop) => stop.x)).toEqual([6, 9, 12, 15, 18, 21, 24, 27, 30, 33, 36, 39, 42, 45, 48, 51, 54, 57, 60, 63, 66, 69, 72, 75, 78, 81, 84, 87, 90, 93, 96, 99, 102, 105]);
    expect(stops[0]!.color).toBe('#ff0000');
    expect(stops[stops.length - 1]!.color).toBe('#0300fc'); // 990 ms, 3 px before the end
    expect(curvePoints(rows[0]!, plot, 1000)).toEqual([]);
  });
});

describe('the horizontal view', () => {
  it.each([
    ['zoom in keeps the time under the pointer', { pxPerMs: 1, scrollMs: 0 }, -400, 506],
    ['zoom is capped at 60 × fit', { pxPerMs: 1, scrollMs: 0 }, -100000, 506],
  ])('%s', (_, view, deltaY, x) => {
    const next = zoomView(view, x, deltaY, 1000, WIDTH);
    expect(next.pxPerMs).toBeLessThanOrEqual(60);
    expect((x - 6) / next.pxPerMs + next.scrollMs).toBeCloseTo(500, 6);
  });
  it('never zooms out beyond fit nor scrolls past the end', () => {
    expect(zoomView({ pxPerMs: 1, scrollMs: 0 }, 500, 5000, 1000, WIDTH)).toEqual({ pxPerMs: 1, scrollMs: 0 });
    expect(clampView({ pxPerMs: 2, scrollMs: 900 }, 1000, WIDTH)).toEqual({ pxPerMs: 2, scrollMs: 500 });
  });
});

describe('the parameter column', () => {
  const { rows } = rowsOf([param('p', 'Float', { min: 0, max: 1, default: 0.3 })], [{ parameter_id: 'p', keyframes: [kf(0, { Float: 0 }, 'EaseIn'), kf(1000, { Float: 1 })] }]);
  const row = rows[0]!;
  it.each([
    ['the selected keyframe wins', 500, { row: 'p', index: 1 }, 1, { Float: 1 }, 'Linear'],
    ['a keyframe at round(P)', 999.6, null, 1, { Float: 1 }, 'Linear'],
    ['between keyframes: the evaluated value, the easing before P', 500, null, null, { Float: 0.25 }, 'EaseIn'],
    ['a selection of another row is ignored', 500, { row: 'x', index: 0 }, null, { Float: 0.25 }, 'EaseIn'],
  ])('%s', (_, p, selected, target, value, easing) => {
    const index = targetIndex(row, p, selected);
    expect(index).toBe(target);
    expect(shownValue(row, p, index)).toEqual(value);
    expect(shownEasing(row, p, index)).toBe(easing);
  });

  it('reads typed values and picked colours', () => {
    expect(typedValue(row, 'abc')).toBeNull();
    expect(typedValue({ ...row, valueType: 'Integer' }, '2.6')).toEqual({ Integer: 3 });
    const old = { Color: { r: 0, g: 0, b: 0, a: 0.5, w: 0.2, ct: 0.1 } };
    expect(pickedColor(old, '#ff0000')).toEqual({ Color: { r: 1, g: 0, b: 0, a: 0.5, w: 0.2, ct: 0.1 } });
    expect(pickedColor(old, 'zz')).toEqual({ Color: { r: 1, g: 1, b: 1, a: 0.5, w: 0.2, ct: 0.1 } });
  });

  it.each([
    [0, 2, 22 + 3 * 58],
    [0, 12, 400],
    [40, 2, 80],
    [900, 2, 500],
  ])('editor height from %i stored and %i parameters is %i', (stored, count, height) => expect(keyframeEditorHeight(stored, count)).toBe(height));
});
