// The DMX monitor benchmark page: the monitor view in its channel grid over a bridge that answers at
// once, fed "dmx-monitor" payloads with changing values. `runEvents` hands each payload to the
// store's listener, flushes it as the display frame would and lets Svelte update the DOM, and
// answers the script time of every event beside a floor: the same payloads written by hand into
// 512 plain elements.
import '../src/app.css';
import { flushSync, mount, unmount } from 'svelte';
import { setTransport } from '../src/lib/bridge/transport';
import { devices } from '../src/lib/stores/devices.svelte';
import { dmxMonitor, type DisplayMode, type DmxMonitorEvent } from '../src/lib/stores/dmx-monitor.svelte';
import type { Device } from '../src/lib/model/device-math';
import DmxMonitorView from '../src/views/dmx/DmxMonitorView.svelte';

const handlers = new Set<(event: { event: string; id: number; payload: unknown }) => void>();
setTransport({
  invoke: <T>() => Promise.resolve(null as T),
  listen: (_event: string, handler: never) => {
    handlers.add(handler);
    return () => handlers.delete(handler);
  },
  createChannel: () => ({ id: 1, ref: '__CHANNEL__:1', close() {} }),
  onConnectionChange: () => () => {},
} as never);

// Eight strips of 21 RGB LEDs, one every 64 channels of universe 0: most channels have a fixture.
const fixtures = Array.from({ length: 8 }, (_, i) => ({ id: `f${i}`, name: `Strip ${i + 1}`, led_type: 'RGB', universe: 0, start_address: 1 + i * 64, led_count: 21 }));
const list: Device[] = [{ id: 'd', name: 'Bar', protocol: 'ArtNet', connection: { ip: '127.0.0.1', port: 6454 }, fixtures }];

function payload(frame: number): DmxMonitorEvent {
  const dmx_data = new Array<number>(512);
  for (let i = 0; i < 512; i++) dmx_data[i] = (i * 7 + frame * 13) & 255;
  return { index: 0, total: 4, universe: { number: 0, target_address: '127.0.0.1:6454', dmx_data } };
}

function feed(events: number): number[] {
  const times: number[] = [];
  for (let n = 0; n < events; n++) {
    const event = { event: 'dmx-monitor', id: n, payload: payload(n) };
    const start = performance.now();
    for (const handler of handlers) handler(event);
    dmxMonitor._flush();
    flushSync();
    times.push(performance.now() - start);
  }
  return times;
}

const summary = (times: number[]) => {
  const sorted = [...times].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]!;
  return { median: at(0.5), p95: at(0.95), max: sorted.at(-1)!, mean: times.reduce((a, b) => a + b, 0) / times.length };
};

/**
 * The floor: the least DOM work a grid of 512 live cells needs, written by hand into plain elements
 * (value text, tooltip and one style property per changed cell), for the same payloads.
 */
function rawFloor(events: number): number[] {
  const host = document.getElementById('app')!;
  const cells = Array.from({ length: 512 }, () => {
    const element = document.createElement('div');
    const text = document.createTextNode('');
    element.append(text);
    host.append(element);
    return { element, text };
  });
  const times: number[] = [];
  for (let n = 0; n < events; n++) {
    const data = payload(n).universe!.dmx_data;
    const start = performance.now();
    for (let i = 0; i < 512; i++) {
      const v = data[i]!;
      cells[i]!.text.nodeValue = String(v);
      cells[i]!.element.style.setProperty('--v', String(v / 255));
      cells[i]!.element.title = `Channel ${i + 1}: ${v}`;
    }
    times.push(performance.now() - start);
  }
  host.replaceChildren();
  return times;
}

async function runEvents(events: number, mode: DisplayMode) {
  devices.setDevices(list, 'never');
  rawFloor(50);
  const floor = summary(rawFloor(events));
  dmxMonitor.setViewMode('channels');
  dmxMonitor.setDisplayMode(mode);
  const view = mount(DmxMonitorView, { target: document.getElementById('app')! });
  flushSync();
  feed(50); // warm-up
  const grid = summary(feed(events));
  const cells = document.querySelectorAll('[data-testid="dmx-cell"]').length;
  unmount(view);
  dmxMonitor.unsubscribe();
  return { floor, grid, cells };
}

/** The live road: one payload every 4th display frame, flushed by the store's own frame callback. */
let live: { view: ReturnType<typeof mount>; stop: boolean } | null = null;
function startLive(mounted: boolean, mode: DisplayMode): void {
  devices.setDevices(list, 'never');
  dmxMonitor.setViewMode('channels');
  dmxMonitor.setDisplayMode(mode);
  const view = mounted ? mount(DmxMonitorView, { target: document.getElementById('app')! }) : null;
  if (!mounted) dmxMonitor.subscribe();
  const state = { view: view!, stop: false };
  live = state;
  let frame = 0;
  const step = () => {
    if (state.stop) return;
    if (frame % 4 === 0) for (const handler of handlers) handler({ event: 'dmx-monitor', id: frame, payload: payload(frame) });
    frame++;
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
}
function stopLive(): number {
  if (!live) return 0;
  live.stop = true;
  if (live.view) unmount(live.view);
  dmxMonitor.unsubscribe();
  live = null;
  return dmxMonitor.version;
}

Object.assign(window, { runEvents, startLive, stopLive, monitorVersion: () => dmxMonitor.version });
