// The decode worker's work, kept apart from the worker's globals so that it is tested as it stands:
// a WAV file's samples go out piece by piece, `FRAMES_AHEAD` at most before the page took them, and
// the peaks are taken from the same pieces on the way.
import { FRAMES_AHEAD, FRAMES_PER_MESSAGE, type FromWorker } from './decode-messages';
import { PeakScan } from './peaks';
import { wavFrames, wavLayout } from './wav';

export interface PieceEdges {
  send(message: FromWorker, transfer: Transferable[]): void;
  /** Resolves on the page's next "taken". */
  taken(): Promise<void>;
}

export async function decodeInPieces(buffer: ArrayBuffer, peakCount: number, edges: PieceEdges): Promise<void> {
  const bytes = new Uint8Array(buffer);
  const layout = wavLayout(bytes);
  if (!layout) {
    edges.send({ kind: 'other', bytes: buffer }, [buffer]);
    return;
  }
  edges.send({ kind: 'layout', channels: layout.channels, sampleRate: layout.sampleRate, frames: layout.frames }, []);
  const scan = new PeakScan(layout.frames, peakCount);
  let ahead = 0;
  for (let start = 0; start < layout.frames; start += FRAMES_PER_MESSAGE) {
    const channels = wavFrames(bytes, layout, start, FRAMES_PER_MESSAGE);
    scan.add(channels, start);
    if (ahead >= FRAMES_AHEAD) {
      await edges.taken();
      ahead--;
    }
    edges.send({ kind: 'frames', start, channels }, channels.map((channel) => channel.buffer));
    ahead++;
  }
  const peaks = scan.finish();
  edges.send({ kind: 'peaks', peaks }, [peaks.buffer]);
}
