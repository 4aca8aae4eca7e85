// What the preview benchmark page runs: the real LedPreview on synthetic fixtures and frames, no
// back end. 50 strips of 1,000 LEDs and 50 matrices of 32 × 32 (101,200 LEDs in all).
import '../src/app.css';
import { mount } from 'svelte';
import LedPreview from '../src/lib/components/LedPreview.svelte';
import type { Device, Fixture } from '../src/lib/model/device-math';
import { devices } from '../src/lib/stores/devices.svelte';
import type { Placement } from '../src/lib/model/project-document';
import { layout } from '../src/lib/stores/layout.svelte';

export const STRIPS = 50;
export const MATRICES = 50;

export function installation(): { device: Device; placements: Record<string, Placement>; leds: number } {
  const fixtures: Fixture[] = [];
  const placements: Record<string, Placement> = {};
  let offset = 0;
  type Shape = { id: string; name: string; led_count: number; matrix_breite?: number; matrix_serpentin?: boolean; matrix_start?: string };
  const add = (fixture: Shape, at: Placement) => {
    fixtures.push({ led_type: 'RGB', start_address: 1, universe: 0, pixel_offset: offset, ...fixture });
    placements[fixture.id] = at;
    offset += fixture.led_count;
  };
  for (let i = 0; i < STRIPS; i++) add({ id: `strip-${i}`, name: `Strip ${i + 1}`, led_count: 1000 }, { x: 0, y: 2 * i, rotation: 0 });
  for (let i = 0; i < MATRICES; i++) {
    add(
      { id: `matrix-${i}`, name: `Matrix ${i + 1}`, led_count: 1024, matrix_breite: 32, matrix_serpentin: true, matrix_start: 'ObenLinks' },
      { x: (i % 25) * 36, y: 102 + Math.floor(i / 25) * 36, rotation: 0 },
    );
  }
  return { device: { id: 'bench', name: 'Bench', fixtures, connection: { ip: '127.0.0.1', port: 6454 } }, placements, leds: offset };
}

/** `count` distinct frames of a moving rainbow over `leds` LEDs. */
export function frames(leds: number, count: number): Uint8Array[] {
  const list: Uint8Array[] = [];
  for (let f = 0; f < count; f++) {
    const bytes = new Uint8Array(leds * 3);
    for (let i = 0; i < leds; i++) {
      const phase = ((i + f * 37) % 360) / 60;
      const sector = Math.floor(phase);
      const t = phase - sector;
      const [r, g, b] = [
        [1, t, 0],
        [1 - t, 1, 0],
        [0, 1, t],
        [0, 1 - t, 1],
        [t, 0, 1],
        [1, 0, 1 - t],
      ][sector]!;
      bytes[3 * i] = Math.round(r! * 255);
      bytes[3 * i + 1] = Math.round(g! * 255);
      bytes[3 * i + 2] = Math.round(b! * 255);
    }
    list.push(bytes);
  }
  return list;
}

export interface Figures {
  drawn: number;
  seconds: number;
  fps: number;
  median_ms: number;
  p95_ms: number;
  layer_builds: number;
  zoom: number;
}

export function start(target: HTMLElement) {
  const { device, placements, leds } = installation();
  devices.setDevices([device], 'never');
  layout.canvas = { breite: 100, hoehe: 100, polsterung: 0, platzierungen: placements };
  const pool = frames(leds, 12);
  const props = $state({ pixel: pool[0]!, fill: true, onDraw: (ms: number, builds: number) => record(ms, builds) });
  let costs: number[] = [];
  let builds = 0;
  const record = (ms: number, layerBuilds: number) => {
    costs.push(ms);
    builds = layerBuilds;
  };
  mount(LedPreview, { target, props });

  // New frames at 60 Hz, independent of the drawing.
  let next = 0;
  setInterval(() => {
    next = (next + 1) % pool.length;
    props.pixel = pool[next]!;
  }, 1000 / 60);

  const element = () => target.querySelector<HTMLElement>('[data-testid=led-preview]')!;

  return {
    leds,
    zoom: () => Number(element().dataset.zoom),
    /** Zooms with Ctrl+wheel around the view's centre to `zoom`. */
    zoomTo(zoom: number) {
      const el = element();
      const rect = el.getBoundingClientRect();
      const deltaY = -100 * Math.log(zoom / Number(el.dataset.zoom));
      el.dispatchEvent(new WheelEvent('wheel', { deltaY, ctrlKey: true, clientX: rect.left + rect.width / 2, clientY: rect.top + rect.height / 2, bubbles: true, cancelable: true }));
    },
    async measure(seconds: number): Promise<Figures> {
      await new Promise((resolve) => setTimeout(resolve, 500));
      costs = [];
      const buildsBefore = builds;
      const started = performance.now();
      await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
      const elapsed = (performance.now() - started) / 1000;
      const sorted = [...costs].sort((a, b) => a - b);
      const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? 0;
      return {
        drawn: costs.length,
        seconds: elapsed,
        fps: costs.length / elapsed,
        median_ms: at(0.5),
        p95_ms: at(0.95),
        layer_builds: builds - buildsBefore,
        zoom: Number(element().dataset.zoom),
      };
    },
  };
}
