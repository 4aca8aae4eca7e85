import { describe, expect, it } from 'vitest';
import { TrackLayout } from '../../src/lib/model/timeline/layout';
import { fitView } from '../../src/lib/model/timeline/operations';
import { beatTicks, buildScene, formatTickLabel, timeStepMs, timeTicks } from '../../src/lib/model/timeline/scene';
import { segment, sequence, view } from './timeline-fixture';

describe('ruler ticks', () => {
  it('at 120 BPM ticks every 500 ms and labels the bars "1", "2", ... every 2000 ms', () => {
    const ticks = beatTicks(view(), 120).filter((tick) => tick.ms <= 6000);
    expect(ticks.map((tick) => tick.ms)).toEqual([0, 500, 1000, 1500, 2000, 2500, 3000, 3500, 4000, 4500, 5000, 5500, 6000]);
    expect(ticks.filter((tick) => tick.label).map((tick) => [tick.ms, tick.label])).toEqual([[0, '1'], [2000, '2'], [4000, '3'], [6000, '4']]);
    expect(ticks.filter((tick) => !tick.major).length).toBe(9);
  });

  it('fitting a 10-minute show keeps bar labels 40 px apart and draws no beat lines closer than 4 px', () => {
    const fitted = fitView(view({ canvas_width: 1000 }), 600000);
    const ticks = beatTicks(fitted, 120);
    const labelled = ticks.filter((tick) => tick.label);
    for (let i = 1; i < labelled.length; i++) expect(labelled[i]!.x - labelled[i - 1]!.x).toBeGreaterThanOrEqual(40);
    for (let i = 1; i < ticks.length; i++) expect(ticks[i]!.x - ticks[i - 1]!.x).toBeGreaterThanOrEqual(4);
    expect(labelled.map((tick) => tick.label).slice(0, 3)).toEqual(['1', '5', '9']);
    expect(ticks.length).toBeLessThan(120);
  });

  it('keeps every bar label when a bar is 40 px or wider', () => {
    const ticks = beatTicks(view({ zoom_level: 0.02 }), 120);
    expect(ticks.filter((tick) => tick.major).every((tick) => tick.label !== null)).toBe(true);
  });

  it.each([
    [0.05, 2000],
    [0.1, 1000],
    [4, 25],
    [0.005, 15000],
    [0.0001, 600000],
  ])('at %f px/ms the time step is %i ms', (zoom, step) => {
    expect(timeStepMs(zoom)).toBe(step);
  });

  it.each([
    [0, '0:00'],
    [65000, '1:05'],
    [65250, '1:05.250'],
    [600000, '10:00'],
  ])('labels %i ms as %s', (ms, label) => expect(formatTickLabel(ms)).toBe(label));

  it('time ticks start below the visible start and skip negative times', () => {
    const ticks = timeTicks(view({ zoom_level: 0.05, scroll_offset_ms: 3000 }));
    expect(ticks[0]!.ms).toBe(2000);
    expect(ticks.every((tick) => tick.major && tick.label)).toBe(true);
  });
});

describe('buildScene', () => {
  it('dims muted and un-soloed tracks, skips far segments, curves fades and places the playhead', () => {
    const seq = sequence(
      [
        segment('a', 0, 1000, 0, { transition: { fade_in_ms: 500, fade_out_ms: 0, fade_in_easing: 'EaseIn', fade_out_easing: 'Linear' } }),
        segment('b', 0, 1000, 1),
        segment('c', 0, 1000, 2),
        segment('far', 20000, 21000, 0),
      ],
      3,
    );
    seq.tracks[0]!.solo = true;
    seq.tracks[2]!.mute = true;
    seq.tracks[2]!.solo = true;
    const scene = buildScene(view({ canvas_width: 500 }), new TrackLayout(seq), seq, { playheadMs: 600, canvasHeight: 300, selection: ['b'] });
    expect(scene.segments.map((s) => [s.id, s.dimmed, s.fillAlpha, s.selected])).toEqual([
      ['a', false, 0.33, false],
      ['b', true, 0.33 * 0.3, true],
      ['c', true, 0.33 * 0.3, false],
    ]);
    const curve = scene.segments[0]!.fadeInCurve;
    expect(curve).toHaveLength(15);
    expect(curve[0]).toEqual({ x: 0, y: 100 });
    expect(curve[14]).toEqual({ x: 50, y: 48 });
    expect(curve[7]!.y).toBeCloseTo(100 - 0.25 * 52);
    expect(scene.segments[0]!.fadeOutCurve).toEqual([]);
    expect(scene.playhead).toEqual({ x: 60, visible: true });
    expect(buildScene(view(), new TrackLayout(seq), seq, { playheadMs: 20000, canvasHeight: 300 }).playhead.visible).toBe(false);
  });

  it('marks the selected marker, and none without a selection', () => {
    const seq = sequence([], 1);
    seq.markers = [1000, 2000].map((time_ms, i) => ({ id: `m${i}`, time_ms, label: '', color: '#06b6d4', kind: 'Cue' }));
    const markers = (selectedMarker?: string | null) =>
      buildScene(view(), new TrackLayout(seq), seq, { playheadMs: 0, canvasHeight: 300, selectedMarker }).markers.map((m) => [m.id, m.selected]);
    expect(markers('m1')).toEqual([['m0', false], ['m1', true]]);
    expect(markers(null)).toEqual([['m0', false], ['m1', false]]);
  });
});
