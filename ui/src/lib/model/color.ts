// Colour arithmetic of the colour picker. Channels, hue, saturation, value and lightness are all
// 0..1; hex texts are "#" and six lower-case hexadecimal digits.

export interface Rgb {
  r: number;
  g: number;
  b: number;
}
export interface Hsv {
  h: number;
  s: number;
  v: number;
}
export interface Hsl {
  h: number;
  s: number;
  l: number;
}

export const clamp01 = (value: number) => Math.min(1, Math.max(0, value));

/** HSV to RGB by the six hue sectors. */
export function hsvToRgb({ h, s, v }: Hsv): Rgb {
  const scaled = h * 6;
  const sector = ((Math.floor(scaled) % 6) + 6) % 6;
  const f = scaled - Math.floor(scaled);
  const p = v * (1 - s);
  const q = v * (1 - f * s);
  const t = v * (1 - (1 - f) * s);
  switch (sector) {
    case 0:
      return { r: v, g: t, b: p };
    case 1:
      return { r: q, g: v, b: p };
    case 2:
      return { r: p, g: v, b: t };
    case 3:
      return { r: p, g: q, b: v };
    case 4:
      return { r: t, g: p, b: v };
    default:
      return { r: v, g: p, b: q };
  }
}

export function rgbToHsv({ r, g, b }: Rgb): Hsv {
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const d = max - min;
  const s = max === 0 ? 0 : d / max;
  let h = 0;
  if (d > 0) {
    if (max === r) h = ((g - b) / d + (g < b ? 6 : 0)) / 6;
    else if (max === g) h = ((b - r) / d + 2) / 6;
    else h = ((r - g) / d + 4) / 6;
  }
  return { h, s, v: max };
}

/** Three pairs of hexadecimal digits after an optional "#"; an unreadable pair gives 0. */
export function hexToRgb(hex: string): Rgb {
  const digits = hex.startsWith('#') ? hex.slice(1) : hex;
  const pair = (at: number) => {
    const text = digits.slice(at, at + 2);
    const value = /^[0-9a-fA-F]{2}$/.test(text) ? parseInt(text, 16) : 0;
    return value / 255;
  };
  return { r: pair(0), g: pair(2), b: pair(4) };
}

const byte = (channel: number) => Math.round(clamp01(channel) * 255);

export function rgbToHex({ r, g, b }: Rgb): string {
  return '#' + [r, g, b].map((c) => byte(c).toString(16).padStart(2, '0')).join('');
}

export const hsvToHex = (hsv: Hsv) => rgbToHex(hsvToRgb(hsv));

export function hsvToHsl({ h, s, v }: Hsv): Hsl {
  const l = v * (1 - s / 2);
  const sl = l === 0 || l === 1 ? 0 : (v - l) / Math.min(l, 1 - l);
  return { h, s: sl, l };
}

export function hslToHsv({ h, s, l }: Hsl): Hsv {
  const v = l + s * Math.min(l, 1 - l);
  const sv = v === 0 ? 0 : 2 * (1 - l / v);
  return { h, s: sv, v };
}

export const HEX_PATTERN = /^#[0-9a-fA-F]{6}$/;

/** A typed hex entry as a colour text, or null when it is not "#" and six hexadecimal digits. */
export function readHexEntry(text: string): string | null {
  let entry = text.trim();
  if (!entry.startsWith('#')) entry = '#' + entry;
  return HEX_PATTERN.test(entry) ? entry.toLowerCase() : null;
}

/**
 * The colour `rgb` taken over into `current`: saturation and value always, the hue only when both
 * are above 0.01, so that greys, black and white keep the hue the user had.
 */
export function takeOverRgb(current: Hsv, rgb: Rgb): Hsv {
  const next = rgbToHsv(rgb);
  const keepHue = !(next.s > 0.01 && next.v > 0.01);
  return { h: keepHue ? current.h : next.h, s: next.s, v: next.v };
}
