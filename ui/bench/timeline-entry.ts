// What the timeline benchmark page runs: the real stage and controller on a synthetic show of
// 2,000 segments on 64 tracks, no back end. `measure` pans and zooms for a while, one view change
// per animation frame, and answers the frame intervals and the script time of each full render;
// `playhead` times the playhead-only update path.
import { TimelineStage } from '../src/views/sequencer/timeline/TimelineStage';
import { TimelineController, type TimelineProps } from '../src/views/sequencer/timeline/TimelineController';
import { makeTrack, type Segment, type Sequence, type Track } from '../src/lib/model/sequence-edits';
import { TRACK_COLORS } from '../src/lib/model/timeline/operations';
import type { ViewState } from '../src/lib/model/timeline/types';

const TRACKS = 64;
const SEGMENTS = 2000;

export function show(options: { fades?: boolean; labels?: boolean; empty?: boolean } = {}): Sequence {
  const tracks: Track[] = Array.from({ length: TRACKS }, (_, index) =>
    makeTrack(index, `t${index}`, `Spur ${index + 1}`, TRACK_COLORS[index % 8]!),
  );
  const perTrack = Math.ceil(SEGMENTS / TRACKS);
  const segments: Segment[] = [];
  for (let i = 0; i < (options.empty ? 0 : SEGMENTS); i++) {
    const track = i % TRACKS;
    const slot = Math.floor(i / TRACKS);
    const start = slot * 10000 + (track % 5) * 400;
    segments.push({
      id: `s${i}`,
      label: options.labels === false ? '' : `Segment ${i}`,
      effect_definition: { id: 'volltonfarbe' },
      start_ms: start,
      end_ms: start + 8000,
      track,
      track_id: `t${track}`,
      blend_mode: 'Normal',
      opacity: 1,
      transition: { fade_in_ms: options.fades === false ? 0 : 1000, fade_out_ms: options.fades === false ? 0 : 1500, fade_in_easing: 'EaseIn', fade_out_easing: 'Linear' },
      parameter: {},
      automations: [],
      color: TRACK_COLORS[i % 8]!,
    });
  }
  return { id: 'bench', label: 'Bench', duration_ms: perTrack * 10000, bpm: 120, segments, loop_active: false, tracks, markers: [], loop_crossfade_ms: 0 };
}

const percentile = (values: number[], p: number) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))] ?? 0;
};

export async function start(lane: HTMLElement, options: { fades?: boolean; labels?: boolean; empty?: boolean } = {}) {
  const stage = new TimelineStage();
  await stage.mount(lane);
  const sequence = show(options);
  let view: ViewState = { zoom_level: 0.05, scroll_offset_ms: 0, scroll_offset_y: 0, canvas_width: lane.clientWidth };
  let props: TimelineProps = {
    sequence,
    playhead_ms: 0,
    playback_state: 'Stopped',
    view,
    selection: ['s1', 's2'],
    snap: { enabled: true, gridMs: 500, radiusPx: 8 },
    ruler_mode: 'bpm',
  };
  const controller = new TimelineController(stage, {}, lane);
  controller.attach();
  controller.setProps(props);
  controller.resize();

  return {
    segments: SEGMENTS,
    tracks: TRACKS,
    width: lane.clientWidth,
    height: lane.clientHeight,
    /** Pans and zooms for `seconds`, one view per animation frame. */
    measure(seconds: number): Promise<{ frames: number; fps: number; p50: number; p95: number; script_p50: number; script_p95: number; gpu_p95: number }> {
      return new Promise((resolve) => {
        const intervals: number[] = [];
        const scripts: number[] = [];
        const draws: number[] = [];
        stage.onFrame = (ms) => draws.push(ms);
        let first = 0;
        let last = 0;
        const step = (now: number) => {
          if (!first) first = now;
          else intervals.push(now - last);
          last = now;
          const t = (now - first) / 1000;
          view = {
            ...view,
            zoom_level: 0.05 * Math.exp(1.5 * Math.sin(t * 0.9)),
            scroll_offset_ms: Math.max(0, 60000 + 50000 * Math.sin(t * 0.6)),
            scroll_offset_y: Math.max(0, 1200 + 1200 * Math.sin(t * 0.4)),
          };
          props = { ...props, view };
          const started = performance.now();
          controller.setProps(props);
          scripts.push(performance.now() - started);
          if (t < seconds) requestAnimationFrame(step);
          else {
            stage.onFrame = null;
            resolve({
              frames: intervals.length,
              fps: intervals.length / ((last - first) / 1000),
              p50: percentile(intervals, 0.5),
              p95: percentile(intervals, 0.95),
              script_p50: percentile(scripts, 0.5),
              script_p95: percentile(scripts, 0.95),
              gpu_p95: percentile(draws, 0.95),
            });
          }
        };
        requestAnimationFrame(step);
      });
    },
    /** The script time of `count` playhead-only updates during playback, in ms each. */
    playhead(count: number): { median: number; p95: number; max: number } {
      props = { ...props, playback_state: 'Running', view: { ...view, scroll_offset_ms: 0, zoom_level: 0.05 } };
      controller.setProps(props);
      const times: number[] = [];
      for (let i = 0; i < count; i++) {
        props = { ...props, playhead_ms: (i * 16) % 15000 };
        const started = performance.now();
        controller.setProps(props);
        times.push(performance.now() - started);
      }
      return { median: percentile(times, 0.5), p95: percentile(times, 0.95), max: Math.max(...times) };
    },
  };
}
