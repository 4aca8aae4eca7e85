// The sequencer toolbar's arithmetic: the snap grid choices of both ruler modes, the MM:SS.mmm
// clock, the zoom slider's log scale and the typed fields' rules.
import { clampZoom } from './timeline/constants';

export interface GridChoice {
  label: string;
  ms: number;
}

const TIME_CHOICES: GridChoice[] = [
  { label: '10ms', ms: 10 },
  { label: '20ms', ms: 20 },
  { label: '25ms', ms: 25 },
  { label: '50ms', ms: 50 },
  { label: '100ms', ms: 100 },
  { label: '250ms', ms: 250 },
  { label: '500ms', ms: 500 },
  { label: '1s', ms: 1000 },
  { label: '2s', ms: 2000 },
];

const BEAT_FRACTIONS: [string, number][] = [
  ['1/32', 1 / 32],
  ['1/16', 1 / 16],
  ['1/8', 1 / 8],
  ['1/4', 1 / 4],
  ['1/2', 1 / 2],
  ['1 Beat', 1],
  ['1 Bar (4)', 4],
];

/** The grid select's entries: time steps, or beat fractions at `bpm` in bars-and-beats mode. */
export function gridChoices(mode: 'time' | 'bpm', bpm: number | null | undefined): GridChoice[] {
  if (mode === 'bpm' && typeof bpm === 'number' && bpm > 0) {
    return BEAT_FRACTIONS.map(([label, f]) => ({ label, ms: Math.round((60000 / bpm) * f) }));
  }
  return TIME_CHOICES;
}

/** MM:SS.mmm; minutes keep at least two digits. */
export function formatClock(ms: number): string {
  const whole = Math.max(0, Math.round(Number.isFinite(ms) ? ms : 0));
  const minutes = Math.floor(whole / 60000);
  const seconds = Math.floor((whole % 60000) / 1000);
  return `${String(minutes).padStart(2, '0')}:${String(seconds).padStart(2, '0')}.${String(whole % 1000).padStart(3, '0')}`;
}

export const ZOOM_SLIDER = { min: Math.log10(0.005), max: Math.log10(4), step: 0.02 };
export const zoomFromSlider = (value: number) => clampZoom(10 ** value);
export const sliderFromZoom = (zoom: number) => Math.log10(clampZoom(zoom));

/** Fit zoom for the lanes' width, or null without a positive duration. */
export function fitZoom(canvasWidth: number, durationMs: number | undefined): number | null {
  if (!durationMs || !(durationMs > 0)) return null;
  return clampZoom(canvasWidth / durationMs);
}

/** A typed duration in seconds as ms, or null when it is not a positive number. */
export function durationFromField(seconds: number): number | null {
  return Number.isFinite(seconds) && seconds > 0 ? Math.round(seconds * 1000) : null;
}

/** A typed crossfade in seconds as ms; text that is not a number counts as 0. */
export function crossfadeFromField(seconds: number): number {
  return Number.isFinite(seconds) ? seconds * 1000 : 0;
}

/** Up to three decimals, without trailing zeros. */
export const secondsText = (ms: number) => String(Math.round(ms) / 1000);
