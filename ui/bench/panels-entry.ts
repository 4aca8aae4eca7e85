// The panels benchmark page: the device tree with 1,000 fixtures and the properties panel of a
// running slot, over a bridge that answers at once and records what is sent. `runDrag` moves the
// slot's Float slider on every animation frame for the given time and answers the frame rate, the
// frame rate of the same loop with nothing mounted (measured first) and the last value sent beside
// the value the slot holds.
import '../src/app.css';
import { mount, unmount, flushSync } from 'svelte';
import { setTransport } from '../src/lib/bridge/transport';
import { devices } from '../src/lib/stores/devices.svelte';
import { effects } from '../src/lib/stores/effects.svelte';
import { builtInDefinition } from '../src/lib/model/effect-definitions';
import type { Device } from '../src/lib/model/device-math';
import DeviceTree from '../src/panels/device-tree/DeviceTree.svelte';
import PropertiesContent from '../src/panels/properties/PropertiesContent.svelte';

const sent: { cmd: string; args: Record<string, unknown> }[] = [];
setTransport({
  invoke: <T>(cmd: string, args: Record<string, unknown> = {}) => {
    sent.push({ cmd, args });
    return Promise.resolve(null as T);
  },
  listen: () => () => {},
  createChannel: () => ({ id: 1, ref: '__CHANNEL__:1', close() {} }),
  onConnectionChange: () => () => {},
} as never);

const FIXTURES = 1000;
const list: Device[] = [];
for (let d = 0; d < 10; d++) {
  const fixtures = [];
  for (let f = 0; f < FIXTURES / 10; f++) {
    fixtures.push({ id: `f-${d}-${f}`, name: `Fixture ${d}.${f}`, led_type: 'RGB', start_address: 1, universe: f, led_count: 170 });
  }
  const groups = [{ id: `g-${d}`, name: `Group ${d}`, fixture_ids: fixtures.slice(0, 20).map((fixture) => fixture.id) }];
  list.push({ id: `d-${d}`, name: `Device ${d}`, protocol: 'ArtNet', connection: { ip: '127.0.0.1', port: 6454 }, fixtures, fixture_gruppen: groups, status: 'Connected' });
}

const speed = { id: 'geschwindigkeit', name: 'Speed', param_type: { type: 'Float', config: { default: 1, min: 0, max: 10, step: 0.01 } }, automatable: true };

function frames(ms: number, onFrame: (t: number) => void): Promise<number> {
  return new Promise((resolve) => {
    let count = 0;
    const start = performance.now();
    const step = (now: number) => {
      if (now - start >= ms) {
        resolve((count * 1000) / (now - start));
        return;
      }
      count++;
      onFrame(now - start);
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  });
}

async function runDrag(ms: number) {
  const floor = await frames(ms, () => {});
  devices.setDevices(list, 'never');
  devices.expanded_devices = new Set(list.map((device) => device.id));
  effects.active_slots = new Map([
    ['s1', { slot_id: 's1', effect_id: 'pulse', target_fixture_ids: null, effect_definition: builtInDefinition('pulse', undefined, [speed], 'now'), parameter_values: {} }],
  ]);
  effects.selected_slot_id = 's1';
  const tree = mount(DeviceTree, { target: document.getElementById('tree')! });
  const properties = mount(PropertiesContent, { target: document.getElementById('properties')! });
  flushSync();
  const slider = document.querySelector<HTMLInputElement>('#properties input[type="range"]')!;
  const rows = document.querySelectorAll('[data-testid="fixture-row"]').length;
  const fps = await frames(ms, (t) => {
    slider.value = String(5 + 4.99 * Math.sin(t / 150));
    slider.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await new Promise((resolve) => setTimeout(resolve, 50));
  const last = [...sent].reverse().find((call) => call.cmd === 'set_parameter');
  const held = effects.active_slots.get('s1')!.parameter_values.geschwindigkeit;
  const result = { fps, floor, rows, sends: sent.filter((call) => call.cmd === 'set_parameter').length, lastSent: last ? JSON.parse(String(last.args.valueJson)) : null, held };
  unmount(properties);
  unmount(tree);
  return result;
}

(window as unknown as { runDrag: typeof runDrag }).runDrag = runDrag;
