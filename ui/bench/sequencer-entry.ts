// What the keyframe editor benchmark page runs: the real panel and controller on one segment of
// 60 s with 16 Float parameters of `keyframes` keyframes each, no back end. `drag` presses on a
// keyframe of the first row and moves it once per animation frame (the controller's live preview:
// the edit applied to a copy, the scene rebuilt, the changed row redrawn), answering the frame
// intervals, the script time of each move and the drawing time of each frame.
import { KeyframePanel } from '../src/views/sequencer/keyframes/KeyframePanel';
import { KeyframeController } from '../src/views/sequencer/keyframes/KeyframeController';
import { paramDefinitions } from '../src/lib/model/timeline/param-definitions';
import type { Segment, Sequence } from '../src/lib/model/sequence-edits';

const PARAMETERS = 16;
const LENGTH = 60000;

export function show(keyframes: number): Sequence {
  const parameter = Array.from({ length: PARAMETERS }, (_, i) => ({ id: `p${i}`, name: `Parameter ${i + 1}`, param_type: { type: 'Float', config: { min: 0, max: 1, default: 0.5 } } }));
  const segment: Segment = {
    id: 'seg',
    label: 'Bench',
    effect_definition: { id: 'bench', parameter, param_definitions: paramDefinitions(parameter) } as Segment['effect_definition'],
    start_ms: 0,
    end_ms: LENGTH,
    track: 0,
    track_id: 't0',
    blend_mode: 'Normal',
    opacity: 1,
    transition: { fade_in_ms: 0, fade_out_ms: 0, fade_in_easing: 'Linear', fade_out_easing: 'Linear' },
    parameter: {},
    automations: parameter.map((p, row) => ({
      parameter_id: p.id,
      keyframes: Array.from({ length: keyframes }, (_, k) => ({
        time_ms: Math.round((k * LENGTH) / keyframes),
        value: { Float: 0.5 + 0.4 * Math.sin(k * 0.7 + row) },
        easing: ['Linear', 'EaseIn', 'EaseInOutCubic'][k % 3]!,
      })),
    })),
    color: '#4f8cff',
  };
  const track = { id: 't0', index: 0, name: 'Spur 1', color: '#4f8cff', mute: false, solo: false, lock: false, expanded: false, height_override: null, target_fixture_ids: [] };
  return { id: 'bench', label: 'Bench', duration_ms: LENGTH, bpm: 120, segments: [segment], loop_active: false, tracks: [track], markers: [], loop_crossfade_ms: 0 };
}

const percentile = (values: number[], p: number) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))] ?? 0;
};

export async function start(lane: HTMLElement, keyframes: number) {
  const panel = new KeyframePanel();
  await panel.mount(lane);
  const sequence = show(keyframes);
  const controller = new KeyframeController(panel, { onEditSequence: () => {} }, lane);
  controller.attach();
  controller.setProps({ sequence, selection: ['seg'], playhead_ms: 1000, playback_state: 'Stopped', rowHeight: 52, scrollY: 0 });
  controller.resize();
  const gpu: number[] = [];
  panel.onFrame = (ms) => gpu.push(ms);

  return {
    parameters: PARAMETERS,
    keyframes,
    width: lane.clientWidth,
    height: lane.clientHeight,
    async drag(seconds: number) {
      const canvas = panel.canvas!;
      const rect = canvas.getBoundingClientRect();
      const scene = controller.lastScene!;
      const row = scene.rows[0]!;
      const target = row.diamonds[Math.floor(row.diamonds.length / 2)]!;
      const fire = (type: string, x: number, y: number) =>
        canvas.dispatchEvent(new PointerEvent(type, { clientX: rect.left + x, clientY: rect.top + y, button: 0, buttons: type === 'pointerup' ? 0 : 1, pointerId: 1, bubbles: true }));
      fire('pointerdown', target.x, target.y);
      gpu.length = 0;
      const frames: number[] = [];
      const scripts: number[] = [];
      const until = performance.now() + seconds * 1000;
      let last = performance.now();
      let step = 0;
      await new Promise<void>((resolve) => {
        const tick = (now: number) => {
          frames.push(now - last);
          last = now;
          step++;
          const start = performance.now();
          fire('pointermove', target.x + 40 * Math.sin(step / 15) + 5, row.plot.y + row.plot.height * (0.5 + 0.4 * Math.cos(step / 11)));
          scripts.push(performance.now() - start);
          if (now < until) requestAnimationFrame(tick);
          else resolve();
        };
        requestAnimationFrame(tick);
      });
      fire('pointerup', target.x, target.y);
      frames.shift();
      const total = frames.reduce((a, b) => a + b, 0);
      return {
        fps: (frames.length / total) * 1000,
        p50: percentile(frames, 0.5),
        p95: percentile(frames, 0.95),
        script_p50: percentile(scripts, 0.5),
        script_p95: percentile(scripts, 0.95),
        gpu_p95: percentile(gpu, 0.95),
      };
    },
  };
}
