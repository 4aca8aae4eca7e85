#!/usr/bin/env node
// The bridge in headless Chromium against the real studio: the round-trip time of 10,000
// `list_devices` calls made one after another, and a preview of 100,000 LEDs at
// `set_preview_interval` 1 decoded in the page. The page runs the UI's own bridge client and
// decoder (bundled from ui/src), so the figures are those of the UI.
//
//   node ui/bench/bridge_bench.mjs <path of lumavant-studio> [seconds of preview, default 5]
//
// Runs itself inside a private network namespace (loopback only), as the browser tests do.
import { spawnSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const [studioPath, secondsArg] = process.argv.slice(2);
if (!studioPath) {
  console.error('usage: bridge_bench.mjs <lumavant-studio> [preview seconds]');
  process.exit(2);
}

if (!process.env.LUMAVANT_BENCH_INSIDE) {
  const inner = spawnSync(
    'unshare',
    ['-rn', 'bash', '-c', 'ip link set lo up && exec node "$@"', 'bash', fileURLToPath(import.meta.url), studioPath, secondsArg ?? '5'],
    { stdio: 'inherit', env: { ...process.env, LUMAVANT_BENCH_INSIDE: '1' } },
  );
  process.exit(inner.status ?? 1);
}

process.env.LUMAVANT_STUDIO = studioPath;
const { launchBrowser, startStudio } = await import(join(here, '..', '..', 'tests', 'e2e', 'studio.mjs'));
const { build } = await import('vite');

const bundled = await build({
  configFile: false,
  logLevel: 'warn',
  build: {
    write: false,
    minify: false,
    lib: { entry: join(here, 'bench-entry.ts'), formats: ['iife'], name: 'LumavantBench' },
  },
});
const code = (Array.isArray(bundled) ? bundled[0] : bundled).output[0].code;

const LEDS = 100_000;
const ROUND_TRIPS = 10_000;
const seconds = Number(secondsArg ?? 5);

const studio = await startStudio();
const browser = await launchBrowser();
try {
  const context = await browser.newContext({ bypassCSP: true });
  const page = await context.newPage();
  await page.goto(studio.url);
  await page.addScriptTag({ content: code });
  const result = await page.evaluate(
    async ({ token, leds, roundTrips, seconds }) => {
      const { IpcClient, decodePreviewFrame } = window.LumavantBench;
      const client = new IpcClient({
        url: `ws://${location.host}/ipc`,
        token,
        createSocket: (url, protocols) => new WebSocket(url, protocols),
      });
      await client.invoke('list_devices');

      const times = new Float64Array(roundTrips);
      for (let i = 0; i < roundTrips; i++) {
        const start = performance.now();
        await client.invoke('list_devices');
        times[i] = performance.now() - start;
      }
      times.sort();
      const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];

      // The floor: the same frames over a bare WebSocket, without the client.
      const bare = await new Promise((resolve, reject) => {
        const socket = new WebSocket(`ws://${location.host}/ipc`, ['lumavant-ipc.v1', 'auth.' + token]);
        const floor = new Float64Array(roundTrips);
        let i = 0;
        let start = 0;
        const next = () => {
          start = performance.now();
          socket.send(JSON.stringify({ t: 'invoke', id: i + 1, cmd: 'list_devices', args: {} }));
        };
        socket.onopen = next;
        socket.onerror = () => reject(new Error('bare socket failed'));
        socket.onmessage = () => {
          floor[i++] = performance.now() - start;
          if (i < roundTrips) next();
          else {
            socket.close();
            floor.sort();
            resolve(floor[Math.floor(roundTrips / 2)]);
          }
        };
      });

      const device = await client.invoke('add_device', { name: 'Bench', ip: '127.0.0.1', port: 6454 });
      await client.invoke('add_fixture', {
        deviceId: device.id, universe: 0, name: 'Wall', ledType: 'RGB', startAddress: 1,
        ledCount: leds, pixelOffset: 0, colorOrder: null,
      });
      await client.invoke('apply_device_config');
      await client.invoke('start_effect', { effectId: 'regenbogen', targetFixtureIds: null });
      let received = 0;
      let decoded = 0;
      let wrongSize = 0;
      const frameTimes = [];
      const channel = client.createChannel((bytes) => {
        received++;
        const frame = decodePreviewFrame(bytes);
        if (!frame) return;
        decoded++;
        if (frame.ledCount !== leds) wrongSize++;
        frameTimes.push(frame.timeMs);
      });
      const fps = [];
      const unlisten = client.listen('render-stats', (event) => fps.push(event.payload.fps));
      await client.invoke('subscribe_led_preview', { channel: channel.ref });
      await client.invoke('set_preview_interval', { frames: 1 });
      const began = performance.now();
      await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
      const elapsed = (performance.now() - began) / 1000;
      await client.invoke('unsubscribe_led_preview');
      unlisten();
      const stats = await client.invoke('get_active_effects');
      return {
        median: at(0.5), bareMedian: bare, p90: at(0.9), p99: at(0.99), max: times[times.length - 1],
        received, decoded, wrongSize, elapsed, fps, slots: stats.length,
        firstFrameMs: frameTimes[0] ?? null, lastFrameMs: frameTimes[frameTimes.length - 1] ?? null,
      };
    },
    { token: studio.token, leds: LEDS, roundTrips: ROUND_TRIPS, seconds },
  );
  const meanFps = result.fps.length ? result.fps.reduce((a, b) => a + b, 0) / result.fps.length : NaN;
  const expected = meanFps * result.elapsed;
  console.log(`round trips (${ROUND_TRIPS} x list_devices, one after another):`);
  console.log(`  bare WebSocket floor: median ${result.bareMedian.toFixed(3)} ms; client/floor ${(result.median / result.bareMedian).toFixed(2)}`);
  console.log(`  median ${result.median.toFixed(3)} ms  p90 ${result.p90.toFixed(3)} ms  p99 ${result.p99.toFixed(3)} ms  max ${result.max.toFixed(3)} ms`);
  console.log(`preview (${LEDS} LEDs, interval 1, ${result.elapsed.toFixed(1)} s):`);
  console.log(`  messages received ${result.received}, decoded ${result.decoded}, of another size ${result.wrongSize}`);
  console.log(`  render loop ${meanFps.toFixed(1)} fps (render-stats) → about ${expected.toFixed(0)} frames rendered; ` +
    `received/rendered ${(result.received / expected).toFixed(3)}`);
  console.log(`  frame time span ${result.firstFrameMs}..${result.lastFrameMs} ms`);
} finally {
  await browser.close();
  await studio.stop();
}
