import { describe, expect, it } from 'vitest';
import {
  hexToRgb,
  hslToHsv,
  hsvToHex,
  hsvToHsl,
  hsvToRgb,
  readHexEntry,
  rgbToHex,
  rgbToHsv,
} from '../../src/lib/model/color';
import { placeAtPoint, placePopover } from '../../src/lib/components/popover';
import { ColorModel, readWholeNumber } from '../../src/lib/components/color-model.svelte';

function picker(value = '#ff0000') {
  const reported: string[] = [];
  const whites: number[] = [];
  const model = new ColorModel(value, 0, () => ({ onChange: (hex) => reported.push(hex), onWhiteChange: (w) => whites.push(w) }));
  return { model, reported, whites };
}

describe('hex entry', () => {
  it.each([
    ['00ff00', '#00ff00', true],
    ['#00FF00', '#00ff00', true],
    ['  #0000ff ', '#0000ff', true],
    ['0f0', '#ff0000', false],
    ['#12345g', '#ff0000', false],
    ['', '#ff0000', false],
  ])('%j leaves the field showing %s', (typed, shown, reports) => {
    const { model, reported } = picker();
    model.hex_focused = true;
    model.hex_text = typed;
    model.hex_focused = false;
    model.commitHex(typed);
    expect(model.hex_text).toBe(shown);
    expect(model.hex).toBe(shown);
    expect(reported.length > 0).toBe(reports);
    if (reports) expect(reported.at(-1)).toBe(shown);
  });

  it('while the hex field has focus, colour changes leave its text alone', () => {
    const { model } = picker();
    model.hex_focused = true;
    model.hex_text = '#12';
    model.hueAt(0.5);
    expect(model.hex_text).toBe('#12');
    expect(readHexEntry('abcdef')).toBe('#abcdef');
  });
});

describe('the grey rule', () => {
  it('black keeps the hue: raising the value again returns to it', () => {
    const { model, reported } = picker('#00ff00');
    const hue = model.h;
    model.fieldAt(1, 1);
    expect(reported.at(-1)).toBe('#000000');
    model.fieldAt(1, 0);
    expect(model.h).toBe(hue);
    expect(reported.at(-1)).toBe('#00ff00');
  });

  it.each(['#000000', '#ffffff', '#808080', '#010101'])('taking over %s keeps the hue', (grey) => {
    const { model } = picker('#0000ff');
    const hue = model.h;
    model.takeOver(grey);
    expect(model.h).toBe(hue);
    expect(model.hex).toBe(grey);
  });

  it('a colour from outside takes the hue; a grey from outside keeps it', () => {
    const { model, reported } = picker('#0000ff');
    model.external('#00ff00');
    expect(model.h).toBeCloseTo(1 / 3);
    model.external('#000000');
    expect(model.h).toBeCloseTo(1 / 3);
    expect(reported).toEqual([]);
  });

  it('a value from outside is ignored while dragging or when it is the reported one', () => {
    const { model, reported } = picker('#ff0000');
    model.hueAt(1 / 3);
    expect(reported.at(-1)).toBe('#00ff00');
    model.dragging_field = true;
    model.external('#0000ff');
    expect(model.hex).toBe('#00ff00');
    model.dragging_field = false;
    model.external('#00ff00');
    expect(model.hex).toBe('#00ff00');
  });

  it('opening takes hue, saturation and value without the grey rule', () => {
    const { model } = picker('#0000ff');
    model.setAll('#808080');
    expect([model.h, model.s]).toEqual([0, 0]);
  });
});

describe('pointer input', () => {
  it.each([
    [0, 0, '#ffffff'],
    [1, 0, '#ff0000'],
    [1, 1, '#000000'],
    [-0.5, 2, '#000000'],
    [0.5, 0.5, '#804040'],
  ])('the field at (%f, %f) is %s at hue 0', (x, y, hex) => {
    const { model } = picker('#ff0000');
    model.fieldAt(x, y);
    expect(model.hex).toBe(hex);
  });

  it('the hue bar is clamped to 0..0.999 and the white bar to 0..1, reported only as white', () => {
    const { model, reported, whites } = picker();
    model.hueAt(1.5);
    expect(model.h).toBe(0.999);
    model.hueAt(-1);
    expect(model.h).toBe(0);
    const before = reported.length;
    model.whiteAt(2);
    model.whiteAt(0.5);
    expect(whites).toEqual([1, 0.5]);
    expect(reported.length).toBe(before);
  });
});

describe('mode fields', () => {
  it('modes cycle hex, rgb, hsv, hsl', () => {
    const { model } = picker();
    const seen = [model.mode];
    for (let i = 0; i < 4; i++) {
      model.cycleMode();
      seen.push(model.mode);
    }
    expect(seen).toEqual(['hex', 'rgb', 'hsv', 'hsl', 'hex']);
  });

  it.each([
    ['rgb', 1, '128', '#ff8000'],
    ['rgb', 0, '300', '#ff0000'],
    ['rgb', 2, '-5', '#ff0000'],
    ['rgb', 1, '12.5', '#ff0000'],
    ['rgb', 1, 'abc', '#ff0000'],
    ['hsv', 0, '120', '#00ff00'],
    ['hsv', 1, '0', '#ffffff'],
    ['hsv', 2, '50', '#800000'],
    ['hsv', 0, '400', '#ff0000'],
    ['hsl', 2, '25', '#800000'],
    ['hsl', 0, '240', '#0000ff'],
    ['hsl', 1, '0', '#808080'],
  ] as const)('%s field %i set to %j gives %s', (mode, field, text, hex) => {
    const { model } = picker('#ff0000');
    if (mode === 'rgb') model.setRgbChannel(field as 0 | 1 | 2, text);
    else if (mode === 'hsv') model.setHsvField((['h', 's', 'v'] as const)[field]!, text);
    else model.setHslField((['h', 's', 'l'] as const)[field]!, text);
    expect(model.hex).toBe(hex);
  });

  it('shown numbers are rounded', () => {
    const { model } = picker('#336699');
    expect(model.rgb255).toEqual([51, 102, 153]);
    expect(model.hsvShown).toEqual([210, 67, 60]);
    expect(model.hslShown).toEqual([210, 50, 40]);
  });

  it('whole numbers only', () => {
    expect([readWholeNumber(' 12 ', 0, 255), readWholeNumber('1e2', 0, 255), readWholeNumber('999', 0, 255)]).toEqual([12, null, 255]);
  });

  it('the palette marks the current colour regardless of case', () => {
    const { model } = picker('#00aaff');
    expect(model.isMarked('#00AAFF')).toBe(true);
    expect(model.isMarked('#ff0000')).toBe(false);
  });
});

describe('colour formulas', () => {
  const samples = ['#000000', '#ffffff', '#ff0000', '#00ff00', '#0000ff', '#336699', '#fedcba', '#010203', '#7f7f7f', '#ff00ff', '#ffff00'];

  it.each(samples)('%s survives RGB → HSV → RGB, → HSL → HSV and hex', (hex) => {
    const rgb = hexToRgb(hex);
    const hsv = rgbToHsv(rgb);
    expect(rgbToHex(hsvToRgb(hsv))).toBe(hex);
    expect(hsvToHex(hslToHsv(hsvToHsl(hsv)))).toBe(hex);
  });

  it.each([
    [{ h: 0, s: 1, v: 1 }, '#ff0000'],
    [{ h: 1 / 6, s: 1, v: 1 }, '#ffff00'],
    [{ h: 0.5, s: 1, v: 1 }, '#00ffff'],
    [{ h: 5 / 6, s: 1, v: 1 }, '#ff00ff'],
    [{ h: 1, s: 1, v: 1 }, '#ff0000'],
    [{ h: 0.25, s: 0.5, v: 0.5 }, '#608040'],
  ])('HSV %j is %s', (hsv, hex) => {
    expect(hsvToHex(hsv)).toBe(hex);
  });

  it('HSL at lightness 0 and 1 has saturation 0; value 0 back gives saturation 0', () => {
    expect(hsvToHsl({ h: 0, s: 0, v: 0 })).toEqual({ h: 0, s: 0, l: 0 });
    expect(hsvToHsl({ h: 0, s: 0, v: 1 })).toEqual({ h: 0, s: 0, l: 1 });
    expect(hslToHsv({ h: 0.3, s: 1, l: 0 })).toEqual({ h: 0.3, s: 0, v: 0 });
    expect(hsvToHsl({ h: 0, s: 1, v: 1 })).toEqual({ h: 0, s: 1, l: 0.5 });
  });

  it('an unreadable pair reads as 0; output is clamped', () => {
    expect(hexToRgb('#zz8000')).toEqual({ r: 0, g: 128 / 255, b: 0 });
    expect(rgbToHex({ r: 1.5, g: -1, b: 0.5 })).toBe('#ff0080');
  });
});

describe('popover placement', () => {
  const swatch = (top: number, left = 100) => ({ top, left, width: 28, height: 28, bottom: top + 28, right: left + 28 });
  const size = { width: 192, height: 300 };
  const view = { width: 800, height: 600 };

  it.each([
    ['below', swatch(50), { top: 82, left: 100 }],
    ['above when the bottom is short', swatch(500), { top: 196, left: 100 }],
    ['kept inside when neither fits', swatch(290), { top: 296, left: 100 }],
    ['kept 4 px from the right edge', swatch(50, 760), { top: 82, left: 604 }],
    ['kept 4 px from the left edge', swatch(50, -20), { top: 82, left: 4 }],
  ])('%s', (_name, rect, expected) => {
    expect(placePopover(rect, size, view)).toEqual(expected);
  });
});

describe('a menu opened at the pointer', () => {
  const size = { width: 180, height: 120 };
  const view = { width: 1280, height: 800 };
  it.each([
    ['opens down and right of the pointer', { x: 100, y: 100 }, view, { left: 100, top: 100 }],
    ['flips left at the right edge, 4 px inside', { x: 1277, y: 100 }, view, { left: 1096, top: 100 }],
    ['flips up at the bottom edge, 4 px inside', { x: 100, y: 797 }, view, { left: 100, top: 676 }],
    ['flips both in the corner', { x: 1277, y: 797 }, view, { left: 1096, top: 676 }],
    ['stays 4 px inside a window too small to flip into', { x: 150, y: 90 }, { width: 200, height: 130 }, { left: 4, top: 4 }],
  ])('%s', (_case, point, window, expected) => {
    expect(placeAtPoint(point, size, window)).toEqual(expected);
  });
});
