// What the page and the soundtrack's decode worker tell each other. The page starts the worker and
// waits for "ready" before it hands over the file's bytes (transferred, not copied), so a worker
// that cannot start costs nothing: the page still holds the bytes and decodes them itself.
//
// worker → page: ready; then either other (not a WAV the worker reads, the bytes handed back) or
// layout, frames… (each answered by the page's taken), peaks; failed at any point.

export type ToWorker = { kind: 'decode'; bytes: ArrayBuffer; peakCount: number } | { kind: 'taken' };

export type FromWorker =
  | { kind: 'ready' }
  | { kind: 'other'; bytes: ArrayBuffer }
  | { kind: 'layout'; channels: number; sampleRate: number; frames: number }
  | { kind: 'frames'; start: number; channels: Float32Array[] }
  | { kind: 'peaks'; peaks: Float32Array }
  | { kind: 'failed'; message: string };

/** Frames per "frames" message: about 1 s of 48-kHz audio, a few MB to copy on the page's side. */
export const FRAMES_PER_MESSAGE = 1 << 16;
/** "frames" messages the worker sends ahead of the page's "taken", so decoded audio never piles up. */
export const FRAMES_AHEAD = 4;
