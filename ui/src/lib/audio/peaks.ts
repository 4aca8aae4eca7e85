// The waveform of a decoded soundtrack: a fixed number of peaks, each the largest absolute sample of
// its bucket over the first two channels, scaled so that the loudest peak is 1.
//
// `PeakScan` takes the samples in pieces, in order, so the same rule serves the whole buffer at once
// (`computePeaks`), a buffer scanned a slice at a time between other work on the page
// (`computePeaksInSlices`), and a file decoded piece by piece off the page's thread.

export const PEAK_COUNT = 4000;
/** The normalising maximum never falls below this, so silence stays 0 instead of dividing by 0. */
export const MIN_PEAK = 0.0001;
/** Frames one slice of `computePeaksInSlices` looks at before it checks the time. */
export const SLICE_FRAMES = 1 << 16;
/** How long a run of slices may hold the page's thread before it gives way, in ms. */
export const SLICE_BUDGET_MS = 8;

/** The part of a decoded buffer the peaks read. */
export interface ChannelSource {
  numberOfChannels: number;
  length: number;
  getChannelData(channel: number): Float32Array;
}

/**
 * Bucket i covers samples [i × size, i × size + size) with size = max(1, ⌊samples ÷ n⌋); samples
 * after the last full bucket are not looked at, and buckets past the end stay 0.
 */
export class PeakScan {
  private readonly peaks: Float32Array;
  private readonly size: number;
  /** Frames [0, covered) count; those after the last full bucket do not. */
  private readonly covered: number;

  constructor(frames: number, n = PEAK_COUNT) {
    this.peaks = new Float32Array(n);
    this.size = Math.max(1, Math.floor(frames / n));
    this.covered = Math.min(frames, n * this.size);
  }

  /** Takes the frames [start, start + length) of the first one or two channels. */
  add(channels: readonly Float32Array[], start: number): void {
    const count = Math.min(channels.length, 2);
    for (let c = 0; c < count; c++) {
      const data = channels[c]!;
      const end = Math.min(start + data.length, this.covered);
      const peaks = this.peaks;
      const size = this.size;
      let frame = start;
      while (frame < end) {
        const bucket = Math.floor(frame / size);
        const stop = Math.min(end, (bucket + 1) * size);
        let peak = peaks[bucket]!;
        for (let s = frame - start, last = stop - start; s < last; s++) {
          const a = Math.abs(data[s]!);
          if (a > peak) peak = a;
        }
        peaks[bucket] = peak;
        frame = stop;
      }
    }
  }

  /** The peaks scaled by the loudest one (at least `MIN_PEAK`). */
  finish(): Float32Array {
    let loudest = MIN_PEAK;
    for (const peak of this.peaks) if (peak > loudest) loudest = peak;
    for (let i = 0; i < this.peaks.length; i++) this.peaks[i] = this.peaks[i]! / loudest;
    return this.peaks;
  }
}

/** The channels the peaks read: the first and, when there is one, the second. */
function peakChannels(buffer: ChannelSource): Float32Array[] {
  const channels: Float32Array[] = [];
  for (let c = 0; c < Math.min(2, buffer.numberOfChannels); c++) channels.push(buffer.getChannelData(c));
  return channels;
}

export function computePeaks(buffer: ChannelSource, n = PEAK_COUNT): Float32Array {
  const scan = new PeakScan(buffer.length, n);
  if (buffer.length > 0) scan.add(peakChannels(buffer), 0);
  return scan.finish();
}

/** Gives the page's thread back to the browser until its next task. */
export const nextTask = (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 0));

/**
 * The same peaks as `computePeaks`, taken `SLICE_FRAMES` at a time; after `SLICE_BUDGET_MS` of
 * slices it waits for `pause`, so a long file never holds the page's thread in one piece.
 */
export async function computePeaksInSlices(
  buffer: ChannelSource,
  { n = PEAK_COUNT, pause = nextTask, now = () => performance.now(), sliceFrames = SLICE_FRAMES } = {},
): Promise<Float32Array> {
  const scan = new PeakScan(buffer.length, n);
  const channels = peakChannels(buffer);
  let since = now();
  for (let start = 0; start < buffer.length; start += sliceFrames) {
    const end = Math.min(buffer.length, start + sliceFrames);
    scan.add(channels.map((data) => data.subarray(start, end)), start);
    if (now() - since >= SLICE_BUDGET_MS) {
      await pause();
      since = now();
    }
  }
  return scan.finish();
}
