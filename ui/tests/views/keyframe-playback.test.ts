import { describe, expect, it } from 'vitest';
import { paramDefinitions } from '../../src/lib/model/timeline/param-definitions';
import type { KeyframeScene } from '../../src/lib/model/keyframe-rows';
import { KeyframeController, type KeyframeProps } from '../../src/views/sequencer/keyframes/KeyframeController';
import type { KeyframePanel } from '../../src/views/sequencer/keyframes/KeyframePanel';
import { segment, sequence } from '../model/timeline-fixture';

/** A panel that records what it is asked to draw. */
function recordingPanel() {
  const calls: { scenes: KeyframeScene[]; playheads: (number | null)[] } = { scenes: [], playheads: [] };
  const panel = {
    render: (scene: KeyframeScene) => void calls.scenes.push(scene),
    setPlayheadX: (x: number | null) => void calls.playheads.push(x),
  } as unknown as KeyframePanel;
  return { panel, calls };
}

const parameter = [{ id: 'speed', name: 'Speed', param_type: { type: 'Float', config: { min: 0, max: 1, default: 0.5 } } }];
const shown = segment('a', 1000, 5000, 0, {
  effect_definition: { id: 'bench', parameter, param_definitions: paramDefinitions(parameter) } as never,
  automations: [{ parameter_id: 'speed', keyframes: [{ time_ms: 0, value: { Float: 0 }, easing: 'Linear' }] }],
});

describe('keyframe editor during playback', () => {
  it('moves only the playhead when only the position changes, and draws the scene for anything else', () => {
    const { panel, calls } = recordingPanel();
    const controller = new KeyframeController(panel, {}, { clientWidth: 812, clientHeight: 200 } as HTMLElement);
    const props: KeyframeProps = { sequence: sequence([shown]), selection: ['a'], playhead_ms: 1000, playback_state: 'Running', rowHeight: 58, scrollY: 0 };
    controller.setProps(props);
    expect(calls.scenes).toHaveLength(1);
    const start = calls.scenes[0]!.playheadX!;

    for (const ms of [2000, 3000, 5000, 6000]) controller.setProps({ ...props, playhead_ms: ms });
    expect(calls.scenes).toHaveLength(1);
    // A quarter, half and all of the segment's 4 s on 800 px of plot (6-px insets); past it the playhead hides.
    expect(calls.playheads.slice(-4).map((x) => (x === null ? null : Math.round(x - start)))).toEqual([200, 400, 800, null]);
    expect(controller.lastScene!.playheadX).toBeNull();

    controller.setProps({ ...props, playhead_ms: 6000, rowHeight: 70 });
    expect(calls.scenes).toHaveLength(2);
  });
});
