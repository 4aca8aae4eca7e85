import { describe, expect, it } from 'vitest';
import {
  DisplayedValues,
  colorFromHex,
  hexOf,
  kelvinText,
  labelOf,
  showsColorTemperature,
  showsWhite,
  tag,
  untag,
  valueText,
} from '../../src/lib/model/parameter-values';
import { de } from '../../src/lib/i18n/de';
import { en } from '../../src/lib/i18n/en';

const def = (id: string, type: string, config: Record<string, unknown> = {}, name = id) => ({ id, name, param_type: { type, config }, automatable: true });
const speed = def('speed', 'Float', { default: 1, min: 0, max: 5, step: 0.1, unit: 'Hz' });
const count = def('count', 'Integer', { default: 3, min: 1, max: 10, step: 1 });
const colour = def('farbe', 'Color', { default: [1, 0, 0, 1] });

describe('parameter values', () => {
  it.each([
    ['Float with unit', speed, 2, '2.00 Hz'],
    ['Float without unit', def('x', 'Float', { default: 0 }), 0.125, '0.13'],
    ['Integer', count, 4, '4'],
  ])('%s shows %j as %s', (_case, definition, value, text) => {
    expect(valueText(definition, value)).toBe(text);
  });

  it.each([
    ['an Integer slider at 3.6', count, 3.6, { Integer: 4 }],
    ['a Float slider', speed, 2.5, { Float: 2.5 }],
    ['a switch', def('on', 'Boolean', { default: false }), true, { Boolean: true }],
    ['a drop-down', def('mode', 'Enum', { default: 'a', options: [] }), 'b', { Enum: 'b' }],
  ])('%s reports %j', (_case, definition, value, expected) => {
    expect(tag(definition, value)).toEqual(expected);
  });

  it.each(['ColorPalette', 'Point2D', 'Curve'])('a %s parameter never reports a change', (type) => {
    const values = new DisplayedValues();
    const definition = def('p', type, { default: [] });
    values.sync([definition], 's', {}, 0);
    expect(values.set(definition, [0, 0])).toBeNull();
  });

  it.each([
    [{ Float: 2 }, 2],
    [{ Integer: 3 }, 3],
    [{ Boolean: false }, false],
    [{ Enum: 'x' }, 'x'],
    [{ Color: { r: 1, g: 0.5, b: 0 } }, { r: 1, g: 0.5, b: 0, a: 1, w: 0, ct: 0.5 }],
    [{ Point2D: [0.1, 0.2] }, [0.1, 0.2]],
    [{ Curve: [] }, undefined],
    [3, undefined],
  ])('untags %j', (value, expected) => {
    expect(untag(value)).toEqual(expected);
  });

  it('a colour picked over a value without w and ct carries w 0 and ct 0.5', () => {
    expect(colorFromHex('#ff8000', { r: 0, g: 0, b: 0, a: 0.5 } as never)).toEqual({ r: 1, g: 128 / 255, b: 0, a: 1, w: 0, ct: 0.5 });
    expect(colorFromHex('#00ff00', { r: 0, g: 0, b: 0, a: 1, w: 0.3, ct: 0.9 })).toMatchObject({ w: 0.3, ct: 0.9 });
    expect(colorFromHex('00ff00', undefined)).toBeNull();
    expect(hexOf({ r: 1, g: 0.5, b: 0, a: 1, w: 0, ct: 0.5 })).toBe('#ff8000');
    expect(kelvinText(0.5)).toBe('4600K');
  });

  it.each([
    [['RGB'], false, false],
    [['RGB', 'RGBW'], true, false],
    [['RGBCCT'], true, true],
    [['CCT'], false, true],
  ])('LED types %j: white %s, colour temperature %s', (types, white, ct) => {
    expect(showsWhite(types)).toBe(white);
    expect(showsColorTemperature(types)).toBe(ct);
  });

  it.each([
    ['a built-in id in German', colour, de.effectParams, 'Farbe'],
    ['a built-in id in English', colour, en.effectParams, 'Color'],
    ['a script parameter keeps its name', def('speed', 'Float', {}, 'Tempo'), de.effectParams, 'Tempo'],
  ])('label of %s', (_case, definition, names, expected) => {
    expect(labelOf(definition, names)).toBe(expected);
  });
});

describe('displayed values', () => {
  const list = [speed, colour];

  it('start from the external values, else the defaults', () => {
    const values = new DisplayedValues();
    expect(values.sync(list, 'slot-1', { speed: { Float: 2 } }, 0)).toEqual({ speed: 2, farbe: { r: 1, g: 0, b: 0, a: 1, w: 0, ct: 0.5 } });
  });

  it('take external changes only when the version grows', () => {
    const values = new DisplayedValues();
    values.sync(list, 'slot-1', { speed: { Float: 1 } }, 0);
    values.set(speed, 3);
    expect(values.sync(list, 'slot-1', { speed: { Float: 1 } }, 0).speed).toBe(3);
    expect(values.sync(list, 'slot-1', { speed: { Float: 4 } }, 0).speed).toBe(3);
    expect(values.sync(list, 'slot-1', { speed: { Float: 4 } }, 1).speed).toBe(4);
    values.set(speed, 2);
    expect(values.sync(list, 'slot-1', { speed: { Float: 4 } }, 1).speed).toBe(2);
  });

  it('reset for another slot of the same effect and for another list', () => {
    const values = new DisplayedValues();
    values.sync(list, 'slot-1', { speed: { Float: 1 } }, 0);
    values.set(speed, 3);
    expect(values.sync(list, 'slot-2', { speed: { Float: 0.5 } }, 0).speed).toBe(0.5);
    expect(values.sync([count], 'slot-2', {}, 0)).toEqual({ count: 3 });
  });
});
