// The editing state of one colour picker: the colour as hue, saturation and value, the input mode,
// the hex text and the white value. The component feeds it pointer and field input; every change of
// the colour is reported through `onChange` with the hex text.
import {
  clamp01,
  hexToRgb,
  hslToHsv,
  hsvToHex,
  hsvToHsl,
  hsvToRgb,
  readHexEntry,
  rgbToHsv,
  takeOverRgb,
  type Hsv,
} from '../model/color';

export const INPUT_MODES = ['hex', 'rgb', 'hsv', 'hsl'] as const;
export type InputMode = (typeof INPUT_MODES)[number];

export const DEFAULT_PALETTE = ['#ff0000', '#ff8800', '#ffff00', '#00ff00', '#00aaff', '#4400ff', '#ff00ff', '#ffffff'];

export const HUE_MAX = 0.999;

export interface ColorCallbacks {
  onChange?: (hex: string) => void;
  onWhiteChange?: (white: number) => void;
}

/** A whole number typed into a field, clamped to min..max; null when the text is no whole number. */
export function readWholeNumber(text: string, min: number, max: number): number | null {
  const trimmed = text.trim();
  if (!/^[-+]?\d+$/.test(trimmed)) return null;
  return Math.min(max, Math.max(min, parseInt(trimmed, 10)));
}

export class ColorModel {
  h = $state(0);
  s = $state(1);
  v = $state(1);
  mode = $state<InputMode>('hex');
  hex_text = $state('#ff0000');
  hex_focused = $state(false);
  white = $state(0);
  dragging_field = $state(false);
  dragging_hue = $state(false);
  dragging_white = $state(false);
  /** The hex text last reported or taken over. */
  last_hex = '#ff0000';

  constructor(
    value: string,
    white: number,
    private readonly callbacks: () => ColorCallbacks = () => ({}),
  ) {
    this.setAll(value);
    this.white = clamp01(white);
  }

  get hex(): string {
    return hsvToHex({ h: this.h, s: this.s, v: this.v });
  }

  get rgb255(): [number, number, number] {
    const { r, g, b } = hsvToRgb({ h: this.h, s: this.s, v: this.v });
    return [Math.round(r * 255), Math.round(g * 255), Math.round(b * 255)];
  }

  /** The numbers the HSV fields show: degrees and percent. */
  get hsvShown(): [number, number, number] {
    return [Math.round(this.h * 360), Math.round(this.s * 100), Math.round(this.v * 100)];
  }

  get hslShown(): [number, number, number] {
    const { s, l } = hsvToHsl({ h: this.h, s: this.s, v: this.v });
    return [Math.round(this.h * 360), Math.round(s * 100), Math.round(l * 100)];
  }

  get dragging(): boolean {
    return this.dragging_field || this.dragging_hue || this.dragging_white;
  }

  /** On opening: hue, saturation and value all taken from `value`, without the grey rule. */
  setAll(value: string): void {
    const entry = readHexEntry(value) ?? '#000000';
    const { h, s, v } = rgbToHsv(hexToRgb(entry));
    this.h = h;
    this.s = s;
    this.v = v;
    this.last_hex = this.hex;
    if (!this.hex_focused) this.hex_text = this.last_hex;
  }

  /** A new `value` from outside: taken over (grey rule) unless dragging or it is what was reported. */
  external(value: string): void {
    if (this.dragging) return;
    const entry = readHexEntry(value);
    if (!entry || entry === this.last_hex) return;
    this.apply(takeOverRgb(this.current(), hexToRgb(entry)), false);
    this.last_hex = entry;
  }

  externalWhite(white: number): void {
    if (!this.dragging_white) this.white = clamp01(white);
  }

  // --- Pointer input: shares of the element's width and height ---

  fieldAt(xShare: number, yShare: number): void {
    this.apply({ h: this.h, s: clamp01(xShare), v: 1 - clamp01(yShare) });
  }

  hueAt(xShare: number): void {
    this.apply({ h: Math.min(HUE_MAX, Math.max(0, xShare)), s: this.s, v: this.v });
  }

  whiteAt(xShare: number): void {
    this.white = clamp01(xShare);
    this.callbacks().onWhiteChange?.(this.white);
  }

  // --- Field input ---

  cycleMode(): void {
    this.mode = INPUT_MODES[(INPUT_MODES.indexOf(this.mode) + 1) % INPUT_MODES.length]!;
  }

  /** Leaving the hex field: a valid entry is taken over; either way the field shows the colour. */
  commitHex(text: string): void {
    const entry = readHexEntry(text);
    if (entry) this.takeOver(entry);
    this.hex_text = this.hex;
  }

  /** One of R, G, B (0, 1, 2) typed as 0..255. */
  setRgbChannel(channel: 0 | 1 | 2, text: string): void {
    const value = readWholeNumber(text, 0, 255);
    if (value === null) return;
    const rgb = hsvToRgb(this.current());
    const channels = [rgb.r, rgb.g, rgb.b];
    channels[channel] = value / 255;
    this.apply(takeOverRgb(this.current(), { r: channels[0]!, g: channels[1]!, b: channels[2]! }));
  }

  /** H (0..360), S or V (0..100) of the HSV mode. */
  setHsvField(field: 'h' | 's' | 'v', text: string): void {
    const value = readWholeNumber(text, 0, field === 'h' ? 360 : 100);
    if (value === null) return;
    const next = this.current();
    if (field === 'h') next.h = value / 360;
    else next[field] = value / 100;
    this.apply(next);
  }

  /** H (0..360), S or L (0..100) of the HSL mode, converted to the HSV form. */
  setHslField(field: 'h' | 's' | 'l', text: string): void {
    const value = readWholeNumber(text, 0, field === 'h' ? 360 : 100);
    if (value === null) return;
    const hsl = hsvToHsl(this.current());
    if (field === 'h') hsl.h = value / 360;
    else hsl[field] = value / 100;
    this.apply(hslToHsv(hsl));
  }

  /** A palette swatch or a hex entry: taken over with the grey rule. */
  takeOver(hex: string): void {
    const entry = readHexEntry(hex);
    if (!entry) return;
    this.apply(takeOverRgb(this.current(), hexToRgb(entry)));
  }

  isMarked(preset: string): boolean {
    return preset.toLowerCase() === this.hex;
  }

  private current(): Hsv {
    return { h: this.h, s: this.s, v: this.v };
  }

  private apply(next: Hsv, report = true): void {
    this.h = next.h;
    this.s = next.s;
    this.v = next.v;
    const hex = this.hex;
    if (!this.hex_focused) this.hex_text = hex;
    if (!report) return;
    this.last_hex = hex;
    this.callbacks().onChange?.(hex);
  }
}
