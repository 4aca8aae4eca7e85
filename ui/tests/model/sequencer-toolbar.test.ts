import { describe, expect, it } from 'vitest';
import { crossfadeFromField, durationFromField, fitZoom, formatClock, gridChoices, sliderFromZoom, zoomFromSlider } from '../../src/lib/model/grid-choices';

describe('grid choices', () => {
  it('at 120 BPM in bars-and-beats mode: "1/4" is 125 ms and "1 Bar (4)" 2000 ms', () => {
    const choices = Object.fromEntries(gridChoices('bpm', 120).map((choice) => [choice.label, choice.ms]));
    expect(choices).toEqual({ '1/32': 16, '1/16': 31, '1/8': 63, '1/4': 125, '1/2': 250, '1 Beat': 500, '1 Bar (4)': 2000 });
  });
  it.each([
    ['time', 120],
    ['bpm', 0],
  ] as const)('in %s mode (bpm %i) the time steps', (mode, bpm) => {
    expect(gridChoices(mode, bpm).map((choice) => choice.label)).toEqual(['10ms', '20ms', '25ms', '50ms', '100ms', '250ms', '500ms', '1s', '2s']);
  });
});

describe('toolbar fields', () => {
  it.each([
    [0, '00:00.000'],
    [61234.4, '01:01.234'],
    [6000000, '100:00.000'],
  ])('the clock shows %f as %s', (ms, text) => expect(formatClock(ms)).toBe(text));

  it('maps the zoom slider on a log scale and fits 20 s into 1000 px at 0.05', () => {
    expect(zoomFromSlider(sliderFromZoom(0.05))).toBeCloseTo(0.05, 10);
    expect(zoomFromSlider(10)).toBe(4);
    expect(fitZoom(1000, 20000)).toBe(0.05);
    expect(fitZoom(1000, 0)).toBeNull();
  });

  it.each([
    [45, 45000],
    [0.0015, 2],
    [0, null],
    [-3, null],
    [Number.NaN, null],
  ])('a duration field holding %f gives %s', (seconds, ms) => expect(durationFromField(seconds)).toBe(ms));

  it('a crossfade field that is not a number counts as 0', () => {
    expect(crossfadeFromField(Number.NaN)).toBe(0);
    expect(crossfadeFromField(2)).toBe(2000);
  });
});
