// Turning a soundtrack's bytes into playable audio and its peaks without holding the page's thread
// for long. A plain WAV file goes to the decode worker, which sends its samples back piece by piece;
// the page copies each piece into the audio buffer as it comes (a copy of a few MB per task). Any
// other file, or any file where no worker starts, is decoded by the web view's audio engine (which
// decodes off the page's thread but hands the buffer over in one piece), and its peaks are taken in
// slices. A failure here is a `DecodeFailure`: the file was read, it does not decode.
import type { FromWorker, ToWorker } from './decode-messages';
import { computePeaksInSlices, PEAK_COUNT, type ChannelSource } from './peaks';

export interface DecodedAudio extends ChannelSource {
  duration: number;
}
export interface WritableAudio extends DecodedAudio {
  copyToChannel(source: Float32Array, channel: number, start: number): void;
}
/** The parts of the web audio engine decoding needs. */
export interface DecodeEngine {
  decodeAudioData(bytes: ArrayBuffer): Promise<DecodedAudio>;
  /** Without it, every file goes to `decodeAudioData`. */
  createBuffer?(channels: number, length: number, sampleRate: number): WritableAudio;
}
export interface DecodeWorker {
  postMessage(message: ToWorker, transfer: Transferable[]): void;
  onmessage: ((event: { data: FromWorker }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  terminate(): void;
}
export interface Decoded {
  audio: DecodedAudio;
  peaks: Float32Array;
}

/** The file was read whole and does not decode. */
export class DecodeFailure extends Error {
  constructor(readonly reason: unknown) {
    super(reason instanceof Error ? reason.message : String(reason));
    this.name = 'DecodeFailure';
  }
}

/** How long a worker may take to start before the page decodes the file itself, in ms. */
export const WORKER_START_MS = 10000;

/** The file's bytes as a buffer of their own: decoding takes the buffer away. */
function ownBuffer(bytes: Uint8Array): ArrayBuffer {
  // A buffer that is the file alone (as the reader hands it) is given as it is, so a long
  // soundtrack is not held twice; a view into a larger one is copied.
  const whole = bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength;
  return (whole ? bytes.buffer : bytes.slice().buffer) as ArrayBuffer;
}

export async function decodeSoundtrack(bytes: Uint8Array, engine: DecodeEngine, startWorker?: () => DecodeWorker, peakCount = PEAK_COUNT): Promise<Decoded> {
  let buffer = ownBuffer(bytes);
  const worker = startWorker && engine.createBuffer ? await readyWorker(startWorker) : null;
  if (worker) {
    const answer = await decodeOnWorker(worker, buffer, engine, peakCount);
    if (!(answer instanceof ArrayBuffer)) return answer;
    buffer = answer;
  }
  let audio: DecodedAudio;
  try {
    audio = await engine.decodeAudioData(buffer);
  } catch (error) {
    throw new DecodeFailure(error);
  }
  return { audio, peaks: await computePeaksInSlices(audio, { n: peakCount }) };
}

/** A worker that said it runs; null when none starts. */
function readyWorker(startWorker: () => DecodeWorker): Promise<DecodeWorker | null> {
  let worker: DecodeWorker;
  try {
    worker = startWorker();
  } catch {
    return Promise.resolve(null);
  }
  return new Promise((resolve) => {
    const give = (ready: boolean) => {
      clearTimeout(timer);
      worker.onmessage = null;
      worker.onerror = null;
      if (!ready) worker.terminate();
      resolve(ready ? worker : null);
    };
    const timer = setTimeout(() => give(false), WORKER_START_MS);
    worker.onmessage = (event) => give(event.data.kind === 'ready');
    worker.onerror = () => give(false);
  });
}

/** The decoded audio and its peaks; the bytes back when the worker does not read this file. */
function decodeOnWorker(worker: DecodeWorker, buffer: ArrayBuffer, engine: DecodeEngine, peakCount: number): Promise<Decoded | ArrayBuffer> {
  return new Promise((resolve, reject) => {
    let audio: WritableAudio | null = null;
    const end = (done: () => void) => {
      worker.onmessage = null;
      worker.onerror = null;
      worker.terminate();
      done();
    };
    worker.onerror = (event) => end(() => reject(new DecodeFailure((event as { message?: string })?.message ?? 'the decode worker stopped')));
    worker.onmessage = ({ data }) => {
      try {
        switch (data.kind) {
          case 'other':
            end(() => resolve(data.bytes));
            return;
          case 'layout':
            audio = engine.createBuffer!(data.channels, data.frames, data.sampleRate);
            return;
          case 'frames':
            data.channels.forEach((channel, c) => audio!.copyToChannel(channel, c, data.start));
            worker.postMessage({ kind: 'taken' }, []);
            return;
          case 'peaks':
            end(() => resolve({ audio: audio!, peaks: data.peaks }));
            return;
          case 'failed':
            end(() => reject(new DecodeFailure(data.message)));
            return;
        }
      } catch (error) {
        end(() => reject(new DecodeFailure(error)));
      }
    };
    worker.postMessage({ kind: 'decode', bytes: buffer, peakCount }, [buffer]);
  });
}

/** The decode worker, bundled by the build as a file of the page's own origin. */
export const startDecodeWorker = (): DecodeWorker =>
  new Worker(new URL('./decode-worker.ts', import.meta.url), { type: 'module' }) as unknown as DecodeWorker;
