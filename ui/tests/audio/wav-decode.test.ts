// Decoding a soundtrack without holding the page's thread: the WAV reader, the peaks taken in
// pieces, the worker's pieces and the page's side of the worker, each against the plain whole-buffer
// rule.
import { describe, expect, it } from 'vitest';
import { FRAMES_AHEAD, FRAMES_PER_MESSAGE, type FromWorker, type ToWorker } from '../../src/lib/audio/decode-messages';
import { DecodeFailure, decodeSoundtrack, type DecodeEngine, type DecodeWorker, type DecodedAudio, type WritableAudio } from '../../src/lib/audio/decode';
import { computePeaks, computePeaksInSlices, PeakScan } from '../../src/lib/audio/peaks';
import { wavFrames, wavLayout } from '../../src/lib/audio/wav';
import { decodeInPieces } from '../../src/lib/audio/wav-pieces';

interface WavOptions {
  code?: number;
  channels?: number;
  rate?: number;
  bits?: number;
  frames?: number;
  /** Chunks before "fmt " (id, size). */
  before?: [string, number][];
  /** The data chunk's size as written; the real count of data bytes when left out. */
  dataSize?: number;
  extensible?: boolean;
  sample?: (frame: number, channel: number) => number;
}

/** A WAV file; samples in −1 … 1 from `sample`, written at the width `bits` asks for. */
function wav({ code = 1, channels = 2, rate = 48000, bits = 16, frames = 10, before = [], dataSize, extensible = false, sample = (f, c) => ((f % 7) - 3) / 4 + c / 8 }: WavOptions = {}): Uint8Array {
  const width = Math.ceil(bits / 8);
  const data = frames * channels * width;
  const fmtSize = extensible ? 40 : 16;
  const extra = before.reduce((sum, [, size]) => sum + 8 + size + (size % 2), 0);
  const bytes = new Uint8Array(12 + extra + 8 + fmtSize + 8 + data);
  const view = new DataView(bytes.buffer);
  const text = (at: number, s: string) => [...s].forEach((ch, i) => (bytes[at + i] = ch.charCodeAt(0)));
  text(0, 'RIFF');
  view.setUint32(4, bytes.length - 8, true);
  text(8, 'WAVE');
  let at = 12;
  for (const [id, size] of before) {
    text(at, id);
    view.setUint32(at + 4, size, true);
    at += 8 + size + (size % 2);
  }
  text(at, 'fmt ');
  view.setUint32(at + 4, fmtSize, true);
  view.setUint16(at + 8, extensible ? 0xfffe : code, true);
  view.setUint16(at + 10, channels, true);
  view.setUint32(at + 12, rate, true);
  view.setUint32(at + 16, rate * channels * width, true);
  view.setUint16(at + 20, channels * width, true);
  view.setUint16(at + 22, bits, true);
  if (extensible) view.setUint16(at + 8 + 24, code, true);
  at += 8 + fmtSize;
  text(at, 'data');
  view.setUint32(at + 4, dataSize ?? data, true);
  at += 8;
  for (let f = 0; f < frames; f++) {
    for (let c = 0; c < channels; c++, at += width) {
      const v = sample(f, c);
      if (code === 3) {
        if (bits === 32) view.setFloat32(at, v, true);
        else view.setFloat64(at, v, true);
      } else if (bits === 8) view.setUint8(at, Math.round(v * 127) + 128);
      else if (width === 2) view.setInt16(at, Math.round(v * 32767), true);
      else if (bits === 24) {
        const n = Math.round(v * 8388607);
        view.setUint8(at, n & 0xff);
        view.setUint8(at + 1, (n >> 8) & 0xff);
        view.setInt8(at + 2, n >> 16);
      } else view.setInt32(at, Math.round(v * 2147483647), true);
    }
  }
  return bytes;
}

function source(channels: Float32Array[]): DecodedAudio {
  return { numberOfChannels: channels.length, length: channels[0]?.length ?? 0, duration: 0, getChannelData: (c) => channels[c]! };
}

describe('wavLayout and wavFrames', () => {
  it.each([
    ['16-bit stereo', {}, { channels: 2, sampleRate: 48000, frames: 10, bitsPerSample: 16, float: false, dataOffset: 44 }],
    ['8-bit mono after a LIST chunk of odd size', { bits: 8, channels: 1, before: [['LIST', 5]] as [string, number][] }, { channels: 1, frames: 10, bitsPerSample: 8, dataOffset: 58 }],
    ['24-bit', { bits: 24 }, { bitsPerSample: 24, frames: 10 }],
    ['32-bit integer', { bits: 32 }, { bitsPerSample: 32, float: false }],
    ['32-bit float', { code: 3, bits: 32 }, { bitsPerSample: 32, float: true }],
    ['64-bit float', { code: 3, bits: 64 }, { bitsPerSample: 64, float: true }],
    ['the extensible form of PCM', { extensible: true }, { bitsPerSample: 16, float: false, dataOffset: 68 }],
    ['a data size past the end counts what is there', { dataSize: 0xffffffff }, { frames: 10 }],
  ] as [string, WavOptions, object][])('reads %s', (_name, options, expected) => {
    expect(wavLayout(wav(options))).toMatchObject(expected);
  });

  it.each([
    ['a cut head', wav().subarray(0, 30)],
    ['0 channels', wav({ channels: 0 })],
    ['rate 0', wav({ rate: 0 })],
    ['an unknown format tag', wav({ code: 0x55 })],
    ['12-bit samples', wav({ bits: 12 })],
    ['no data', wav({ frames: 0 })],
    ['another container', new TextEncoder().encode('OggS and then some')],
  ])('leaves %s to the audio engine', (_name, bytes) => {
    expect(wavLayout(bytes)).toBeNull();
  });

  it.each([8, 16, 24, 32])('gives the samples of %i-bit PCM within one step of the width', (bits) => {
    const bytes = wav({ bits, frames: 9 });
    const [left, right] = wavFrames(bytes, wavLayout(bytes)!, 2, 5);
    const step = bits === 8 ? 1 / 127 : 1 / 32767;
    [2, 3, 4, 5, 6].forEach((frame, i) => {
      expect(Math.abs(left![i]! - ((frame % 7) - 3) / 4)).toBeLessThanOrEqual(step);
      expect(Math.abs(right![i]! - (((frame % 7) - 3) / 4 + 1 / 8))).toBeLessThanOrEqual(step);
    });
  });

  it('stops at the last frame', () => {
    const bytes = wav({ code: 3, bits: 32, frames: 4 });
    expect(wavFrames(bytes, wavLayout(bytes)!, 3, 10).map((c) => Array.from(c))).toEqual([[0], [0.125]]);
  });
});

describe('peaks taken in pieces', () => {
  const noise = (length: number, seed: number) => Float32Array.from({ length }, (_, i) => Math.sin(i * 12.9898 + seed) * (i % 13) / 13);

  it.each([
    ['stereo in pieces of 7 frames', 2, 1003, 16, 7],
    ['mono in one piece', 1, 1003, 16, 5000],
    ['fewer samples than peaks', 2, 10, 16, 3],
    ['pieces across the bucket edges', 2, 4000 * 3 + 2, 4000, 4001],
  ])('%s equal the whole buffer', (_name, count, length, n, piece) => {
    const channels = Array.from({ length: count }, (_, c) => noise(length, c));
    const scan = new PeakScan(length, n);
    for (let start = 0; start < length; start += piece) scan.add(channels.map((data) => data.subarray(start, start + piece)), start);
    expect(Array.from(scan.finish())).toEqual(Array.from(computePeaks(source(channels), n)));
  });

  it('a long buffer in slices gives way to other work and ends with the same peaks', async () => {
    const channels = [noise(50000, 1), noise(50000, 2)];
    let clock = 0;
    let pauses = 0;
    const peaks = await computePeaksInSlices(source(channels), {
      n: 100,
      sliceFrames: 1000,
      now: () => (clock += 3), // every slice "takes" 3 ms
      pause: async () => void pauses++,
    });
    expect(Array.from(peaks)).toEqual(Array.from(computePeaks(source(channels), 100)));
    expect(pauses).toBeGreaterThanOrEqual(10);
  });
});

/** decodeInPieces run in-process: what it sent, with "taken" given only when the test says. */
function pieces(bytes: Uint8Array, n = 50) {
  const sent: FromWorker[] = [];
  const waiting: (() => void)[] = [];
  const done = decodeInPieces(bytes.slice().buffer, n, {
    send: (message) => sent.push(message),
    taken: () => new Promise((resolve) => waiting.push(resolve)),
  });
  return { sent, waiting, done };
}

describe('the decode worker\'s pieces', () => {
  const long = () => wav({ channels: 2, frames: FRAMES_PER_MESSAGE * 4 + 100, sample: (f, c) => (c === 0 ? Math.sin(f / 50) : 0.25 * Math.cos(f / 70)) * ((f >> 12) % 3) / 2 });

  it('sends the layout, the frames in order and peaks equal to the whole file\'s', async () => {
    const bytes = long();
    const { sent, waiting, done } = pieces(bytes);
    while (waiting.length > 0 || !sent.some((m) => m.kind === 'peaks')) {
      await Promise.resolve();
      waiting.shift()?.();
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    await done;
    const layout = wavLayout(bytes)!;
    expect(sent[0]).toEqual({ kind: 'layout', channels: 2, sampleRate: 48000, frames: layout.frames });
    const frames = sent.filter((m): m is Extract<FromWorker, { kind: 'frames' }> => m.kind === 'frames');
    expect(frames.map((m) => m.start)).toEqual(Array.from({ length: 5 }, (_, i) => i * FRAMES_PER_MESSAGE));
    const whole = wavFrames(bytes, layout, 0, layout.frames);
    const left = new Float32Array(layout.frames);
    for (const m of frames) left.set(m.channels[0]!, m.start);
    expect(left).toEqual(whole[0]);
    const peaks = sent.at(-1) as Extract<FromWorker, { kind: 'peaks' }>;
    expect(Array.from(peaks.peaks)).toEqual(Array.from(computePeaks(source(whole), 50)));
  });

  it(`sends no more than ${FRAMES_AHEAD} pieces before the page took one`, async () => {
    const { sent, waiting } = pieces(long());
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(sent.filter((m) => m.kind === 'frames')).toHaveLength(FRAMES_AHEAD);
    waiting.shift()!();
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(sent.filter((m) => m.kind === 'frames')).toHaveLength(FRAMES_AHEAD + 1);
  });

  it('hands back the bytes of a file it does not read', async () => {
    const { sent, done } = pieces(new TextEncoder().encode('fLaC…'));
    await done;
    expect(sent.map((m) => m.kind)).toEqual(['other']);
    expect(new TextDecoder().decode((sent[0] as { bytes: ArrayBuffer }).bytes)).toBe('fLaC…');
  });
});

/** A worker that runs decodeInPieces in-process, as the real one does in its own thread. */
class InProcessWorker implements DecodeWorker {
  onmessage: ((event: { data: FromWorker }) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  terminated = false;
  private taken: (() => void)[] = [];
  private credit = 0;
  constructor(private readonly start: 'ready' | 'error' | 'throw' = 'ready') {
    if (start === 'throw') throw new Error('no workers here');
    setTimeout(() => (start === 'ready' ? this.onmessage?.({ data: { kind: 'ready' } }) : this.onerror?.({ message: 'blocked' })), 0);
  }
  postMessage(message: ToWorker): void {
    if (message.kind === 'taken') {
      const next = this.taken.shift();
      if (next) next();
      else this.credit++;
      return;
    }
    void decodeInPieces(message.bytes, message.peakCount, {
      send: (reply) => setTimeout(() => this.onmessage?.({ data: reply }), 0),
      taken: () => (this.credit > 0 ? (this.credit--, Promise.resolve()) : new Promise((resolve) => this.taken.push(resolve))),
    });
  }
  terminate(): void {
    this.terminated = true;
  }
}

class FakeEngine implements DecodeEngine {
  engineDecodes = 0;
  decodeAudioData(bytes: ArrayBuffer): Promise<DecodedAudio> {
    this.engineDecodes++;
    const data = new Uint8Array(bytes);
    if (data[0] !== 1) return Promise.reject(new Error('EncodingError'));
    return Promise.resolve({ ...source([Float32Array.from(data.subarray(1), (v) => v / 255)]), duration: (data.length - 1) / 100 });
  }
  createBuffer(channels: number, length: number, sampleRate: number): WritableAudio {
    const data = Array.from({ length: channels }, () => new Float32Array(length));
    return { ...source(data), duration: length / sampleRate, copyToChannel: (from, c, start) => data[c]!.set(from, start) };
  }
}

describe('decodeSoundtrack', () => {
  const file = wav({ frames: FRAMES_PER_MESSAGE * 2 + 5, rate: 8000 });

  it('decodes a WAV file on the worker and fills the audio buffer from its pieces', async () => {
    const engine = new FakeEngine();
    const workers: InProcessWorker[] = [];
    const { audio, peaks } = await decodeSoundtrack(file.slice(), engine, () => (workers.push(new InProcessWorker()), workers.at(-1)!), 40);
    const layout = wavLayout(file)!;
    const whole = wavFrames(file, layout, 0, layout.frames);
    expect([audio.numberOfChannels, audio.length, audio.duration, engine.engineDecodes]).toEqual([2, layout.frames, layout.frames / 8000, 0]);
    expect(audio.getChannelData(1)).toEqual(whole[1]);
    expect(Array.from(peaks)).toEqual(Array.from(computePeaks(source(whole), 40)));
    expect(workers[0]!.terminated).toBe(true);
  });

  it.each([
    ['a worker that cannot be made', 'throw'],
    ['a worker that fails to start', 'error'],
  ] as const)('keeps the bytes and lets the engine decode with %s', async (_name, start) => {
    const engine = new FakeEngine();
    const { audio } = await decodeSoundtrack(new Uint8Array([1, 255, 0]), engine, () => new InProcessWorker(start), 4);
    expect([engine.engineDecodes, audio.length]).toEqual([1, 2]);
  });

  it('lets the engine decode what the worker does not read, and tells a file that does not decode', async () => {
    const engine = new FakeEngine();
    const other = await decodeSoundtrack(new Uint8Array([1, 255, 0, 255]), engine, () => new InProcessWorker(), 4);
    expect([engine.engineDecodes, Array.from(other.peaks)]).toEqual([1, [1, 0, 1, 0]]);
    const cut = decodeSoundtrack(file.slice(0, 30), engine, () => new InProcessWorker(), 4);
    await expect(cut).rejects.toBeInstanceOf(DecodeFailure);
    expect(engine.engineDecodes).toBe(2);
  });
});
