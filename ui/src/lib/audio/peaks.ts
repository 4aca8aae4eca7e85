// The waveform of a decoded soundtrack: a fixed number of peaks, each the largest absolute sample of
// its bucket over the first two channels, scaled so that the loudest peak is 1.

export const PEAK_COUNT = 4000;
/** The normalising maximum never falls below this, so silence stays 0 instead of dividing by 0. */
export const MIN_PEAK = 0.0001;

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
export function computePeaks(buffer: ChannelSource, n = PEAK_COUNT): Float32Array {
  const peaks = new Float32Array(n);
  const samples = buffer.length;
  if (samples === 0 || buffer.numberOfChannels === 0) return peaks;
  const left = buffer.getChannelData(0);
  const right = buffer.numberOfChannels > 1 ? buffer.getChannelData(1) : null;
  const size = Math.max(1, Math.floor(samples / n));
  let loudest = MIN_PEAK;
  for (let i = 0; i < n; i++) {
    const start = i * size;
    if (start >= samples) break;
    const end = Math.min(samples, start + size);
    let peak = 0;
    for (let s = start; s < end; s++) {
      const a = Math.abs(left[s]!);
      if (a > peak) peak = a;
    }
    if (right) {
      for (let s = start; s < end; s++) {
        const a = Math.abs(right[s]!);
        if (a > peak) peak = a;
      }
    }
    peaks[i] = peak;
    if (peak > loudest) loudest = peak;
  }
  for (let i = 0; i < n; i++) peaks[i] = peaks[i]! / loudest;
  return peaks;
}
