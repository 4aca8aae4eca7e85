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

/**
 * A soundtrack of the studio that served this page read through the UI's own `readAudioFile`, on
 * one connection that also asks `greet` every `every` ms while the bytes stream: MB/s, and the
 * slowest and median greet. The floor: a plain fetch of the same bytes from `floorUrl`.
 */
export async function readWhileGreeting(token: string, path: string, floorUrl: string, every = 20) {
  const client = new IpcClient({
    url: `ws://${location.host}/ipc`,
    token,
    createSocket: (url, protocols) => new WebSocket(url, protocols) as unknown as IpcSocket,
  });
  setTransport(client);
  await client.invoke('plugin:dialog|open', { options: { filters: [], multiple: false, directory: false } });

  let start = performance.now();
  const fetched = new Uint8Array(await (await fetch(floorUrl, { cache: 'no-store' })).arrayBuffer());
  const floorMs = performance.now() - start;

  const greets: number[] = [];
  let streaming = true;
  const greeting = (async () => {
    while (streaming) {
      const sent = performance.now();
      await client.invoke('greet', { name: 'Ana' });
      if (streaming) greets.push(performance.now() - sent);
      await new Promise((resolve) => setTimeout(resolve, every));
    }
  })();
  start = performance.now();
  const bytes = await readAudioFile(path);
  const readMs = performance.now() - start;
  streaming = false;
  await greeting;
  return {
    bytes: bytes.byteLength,
    same: bytes.byteLength === fetched.byteLength && bytes[1000] === fetched[1000],
    readMbPerS: bytes.byteLength / 1e3 / readMs,
    floorMbPerS: fetched.byteLength / 1e3 / floorMs,
    greets: greets.length,
    slowestGreet: greets.length ? Math.max(...greets) : NaN,
    medianGreet: greets.length ? median(greets) : NaN,
  };
}
