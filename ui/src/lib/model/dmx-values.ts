// How the DMX monitor writes a channel value and colours an LED square from its channel values.
import { channelsPerLed } from './device-math';
import { UNIVERSE_CHANNELS } from './dmx-placement';

export type DisplayMode = 'decimal' | 'hex' | 'percent' | 'bars';
export const DISPLAY_MODES: readonly DisplayMode[] = ['decimal', 'hex', 'percent', 'bars'];

export function channelValueText(value: number, mode: DisplayMode): string {
  if (mode === 'hex') return value.toString(16).toUpperCase().padStart(2, '0');
  if (mode === 'percent') return `${Math.round((value / 255) * 100)}%`;
  return String(value);
}

/** The CSS colour of an LED whose channels are a, b, c, d, e in wire order. */
export function ledColor(ledType: string, [a = 0, b = 0, c = 0, d = 0, e = 0]: readonly number[]): string {
  const cap = (v: number) => Math.min(255, v);
  switch (ledType) {
    case 'RGBW':
      return `rgb(${cap(a + d)}, ${cap(b + d)}, ${cap(c + d)})`;
    case 'RGBCCT':
      return `rgb(${cap(a + d)}, ${cap(b + Math.round((d + e) / 2))}, ${cap(c + e)})`;
    case 'CCT': {
      const t = b / 255;
      return `rgb(${Math.round(a * (1 - 0.3 * t))}, ${Math.round(a * (0.85 + 0.15 * t))}, ${Math.round(a * (0.6 + 0.4 * t))})`;
    }
    default:
      return `rgb(${a}, ${b}, ${c})`;
  }
}

/**
 * The colour of the LED whose first channel is at `offset` of `data`. An LED split across the
 * universe end (channel_align) continues at channel 1 of the next universe, as the wire carries
 * it: those channels come from `next`, and count 0 only while the next universe is not known.
 */
export function ledColorAt(ledType: string, data: ArrayLike<number>, offset: number, next?: ArrayLike<number> | null): string {
  const values: number[] = [];
  for (let k = 0; k < channelsPerLed(ledType); k++) {
    const at = offset + k;
    values.push((at < UNIVERSE_CHANNELS ? data[at] : next?.[at - UNIVERSE_CHANNELS]) ?? 0);
  }
  return ledColor(ledType, values);
}

/** Non-zero values. */
export function activeChannels(data: ArrayLike<number>): number {
  let count = 0;
  for (let i = 0; i < data.length; i++) if (data[i]) count++;
  return count;
}

/** Columns of the square grid: ⌈√count⌉, at least 1 and at most 48. */
export function squareColumns(count: number): number {
  return Math.min(48, Math.max(1, Math.ceil(Math.sqrt(count))));
}
