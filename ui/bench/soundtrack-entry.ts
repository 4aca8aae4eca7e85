// What the soundtrack benchmark page runs: the lane's peak reduction of a long stereo file beside a
// floor measured on the same page (one plain pass over the samples), and a long soundtrack read
// through the UI's own reader.
import { computePeaks } from '../src/lib/audio/peaks';
import { readAudioFile } from '../src/lib/bridge/commands';
import { IpcClient, type IpcSocket } from '../src/lib/bridge/ipc';
import { setTransport } from '../src/lib/bridge/transport';

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

/** A stereo signal of `seconds` at `rate`: a slow sweep left, noise right. */
function signal(seconds: number, rate: number) {
  const length = seconds * rate;
  const left = new Float32Array(length);
  const right = new Float32Array(length);
  let seed = 1;
  for (let i = 0; i < length; i++) {
    left[i] = Math.sin(i * 0.01) * ((i % rate) / rate);
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    right[i] = (seed / 0x7fffffff - 0.5) * 0.5;
  }
  return { numberOfChannels: 2, length, getChannelData: (c: number) => (c === 0 ? left : right) };
}

export function peaks(seconds = 600, rate = 48000, runs = 5) {
  const buffer = signal(seconds, rate);
  const timed: number[] = [];
  const floor: number[] = [];
  let sink = 0;
  for (let run = 0; run < runs; run++) {
    let start = performance.now();
    sink += computePeaks(buffer)[0]!;
    timed.push(performance.now() - start);
    start = performance.now();
    const left = buffer.getChannelData(0);
    const right = buffer.getChannelData(1);
    let loudest = 0;
    for (let i = 0; i < buffer.length; i++) loudest = Math.max(loudest, Math.abs(left[i]!), Math.abs(right[i]!));
    sink += loudest;
    floor.push(performance.now() - start);
  }
  return { samples: buffer.length, median: median(timed), floor: median(floor), sink };
}

/** What one fetch or read measured; greets in ms, from sending to the answer. */
export interface Step {
  mbPerS: number;
  same: boolean;
  greets: number;
  slowestGreet: number;
  medianGreet: number;
  // The slowest greet less the page's own long tasks (over 50 ms) while it waited.
  slowestGreetLessStalls: number;
  longestTask: number;
}

const hex = async (bytes: Uint8Array) =>
  Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', bytes as Uint8Array<ArrayBuffer>)), (byte) => byte.toString(16).padStart(2, '0')).join('');

/**
 * A soundtrack of the studio that served this page read through the UI's own `readAudioFile`,
 * beside a plain fetch of the same bytes from `floorUrl`, alternately: a first pair (the page's
 * first fetch is cold) and then `pairs` more, the warm ones. One connection asks `greet` every
 * `every` ms while each of them streams, so the greets of a fetch show the page's own stalls. Every
 * fetched and read byte is checked: the SHA-256 of each against `sha256`, the file's.
 */
export async function readWhileGreeting(token: string, path: string, floorUrl: string, sha256: string, pairs = 3, every = 20) {
  const client = new IpcClient({
    url: `ws://${location.host}/ipc`,
    token,
    createSocket: (url, protocols) => new WebSocket(url, protocols) as unknown as IpcSocket,
  });
  setTransport(client);
  await client.invoke('plugin:dialog|open', { options: { filters: [], multiple: false, directory: false } });
  const tasks: { at: number; ms: number }[] = [];
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) tasks.push({ at: entry.startTime, ms: entry.duration });
  }).observe({ type: 'longtask' });
  const stalled = (from: number, to: number) =>
    tasks.reduce((sum, task) => sum + Math.max(0, Math.min(to, task.at + task.ms) - Math.max(from, task.at)), 0);

  const step = async (get: () => Promise<Uint8Array>): Promise<Step> => {
    const greets: { sent: number; answered: number }[] = [];
    let streaming = true;
    const greeting = (async () => {
      while (streaming) {
        const sent = performance.now();
        await client.invoke('greet', { name: 'Ana' });
        if (streaming) greets.push({ sent, answered: performance.now() });
        await new Promise((resolve) => setTimeout(resolve, every));
      }
    })();
    const start = performance.now();
    const bytes = await get();
    const end = performance.now();
    streaming = false;
    await greeting;
    // Long tasks are reported once they end: wait for the last of them.
    await new Promise((resolve) => setTimeout(resolve, 100));
    const waits = greets.map((greet) => greet.answered - greet.sent);
    const same = (await hex(bytes)) === sha256;
    return {
      mbPerS: bytes.byteLength / 1e3 / (end - start),
      same,
      greets: greets.length,
      slowestGreet: waits.length ? Math.max(...waits) : NaN,
      medianGreet: waits.length ? median(waits) : NaN,
      slowestGreetLessStalls: waits.length ? Math.max(...greets.map((greet) => greet.answered - greet.sent - stalled(greet.sent, greet.answered))) : NaN,
      longestTask: Math.max(0, ...tasks.filter((task) => task.at < end && task.at + task.ms > start).map((task) => task.ms)),
    };
  };
  // The floor reads as a page reads a download it knows the size of: into one buffer of that size.
  const fetchBytes = async () => {
    const response = await fetch(floorUrl, { cache: 'no-store' });
    const bytes = new Uint8Array(Number(response.headers.get('content-length')));
    const reader = response.body!.getReader();
    for (let at = 0; ; ) {
      const { done, value } = await reader.read();
      if (done) return at === bytes.byteLength ? bytes : bytes.subarray(0, at);
      bytes.set(value, at);
      at += value.byteLength;
    }
  };
  const runs: { fetch: Step; read: Step }[] = [];
  for (let pair = 0; pair <= pairs; pair++) runs.push({ fetch: await step(fetchBytes), read: await step(() => readAudioFile(path)) });
  return { first: runs[0]!, warm: runs.slice(1) };
}
