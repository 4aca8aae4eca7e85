// The values behind the parameter editor: plain values out of tagged ones and back, defaults, the
// colour conversions of the colour control, and the rule by which displayed values follow the
// values known outside (reset on another list or slot, outside changes only with a newer version).
import type { ParameterDefinition } from './effect-definitions';

export interface PlainColor {
  r: number;
  g: number;
  b: number;
  a: number;
  w: number;
  ct: number;
}
export type PlainValue = number | boolean | string | PlainColor | [number, number];

export const typeOf = (definition: ParameterDefinition): string => {
  const paramType = definition.param_type as { type?: unknown } | undefined;
  return typeof paramType?.type === 'string' ? paramType.type : '';
};

export function configOf(definition: ParameterDefinition): Record<string, unknown> {
  const paramType = definition.param_type as { config?: unknown } | undefined;
  const config = paramType?.config;
  return config && typeof config === 'object' ? (config as Record<string, unknown>) : {};
}

const num = (value: unknown, fallback: number) => (typeof value === 'number' && Number.isFinite(value) ? value : fallback);

export function colorOf(record: unknown): PlainColor | undefined {
  if (!record || typeof record !== 'object') return undefined;
  const c = record as Record<string, unknown>;
  if (typeof c.r !== 'number' || typeof c.g !== 'number' || typeof c.b !== 'number') return undefined;
  return { r: c.r, g: c.g, b: c.b, a: num(c.a, 1), w: num(c.w, 0), ct: num(c.ct, 0.5) };
}

/** The plain value of a tagged one; nothing for any other form. */
export function untag(value: unknown): PlainValue | undefined {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return undefined;
  const entry = value as Record<string, unknown>;
  if ('Float' in entry && typeof entry.Float === 'number') return entry.Float;
  if ('Integer' in entry && typeof entry.Integer === 'number') return entry.Integer;
  if ('Boolean' in entry && typeof entry.Boolean === 'boolean') return entry.Boolean;
  if ('Color' in entry) return colorOf(entry.Color);
  if ('Enum' in entry && typeof entry.Enum === 'string') return entry.Enum;
  if ('Point2D' in entry && Array.isArray(entry.Point2D)) return entry.Point2D as [number, number];
  return undefined;
}

/** A colour default [r, g, b, a] as a plain colour with w 0 and ct 0.5. */
export function colorFromArray(value: unknown): PlainColor | undefined {
  if (!Array.isArray(value) || value.length < 3) return undefined;
  return { r: num(value[0], 0), g: num(value[1], 0), b: num(value[2], 0), a: num(value[3], 1), w: 0, ct: 0.5 };
}

/** The configured default: for Float, Integer, Boolean and Enum as is, for Color as a record. */
export function defaultOf(definition: ParameterDefinition): PlainValue | undefined {
  const type = typeOf(definition);
  const value = configOf(definition).default;
  if (type === 'Float' || type === 'Integer') return typeof value === 'number' ? value : undefined;
  if (type === 'Boolean') return typeof value === 'boolean' ? value : undefined;
  if (type === 'Enum') return typeof value === 'string' ? value : undefined;
  if (type === 'Color') return colorFromArray(value);
  return undefined;
}

/** The tagged form of a plain value, by the definition's type; nothing for the other types. */
export function tag(definition: ParameterDefinition, value: PlainValue): Record<string, unknown> | null {
  switch (typeOf(definition)) {
    case 'Float':
      return { Float: Number(value) };
    case 'Integer':
      return { Integer: Math.round(Number(value)) };
    case 'Boolean':
      return { Boolean: Boolean(value) };
    case 'Enum':
      return { Enum: String(value) };
    case 'Color': {
      const c = colorOf(value) ?? { r: 0, g: 0, b: 0, a: 1, w: 0, ct: 0.5 };
      return { Color: { r: c.r, g: c.g, b: c.b, a: c.a, w: c.w, ct: c.ct } };
    }
    default:
      return null;
  }
}

export const SUPPORTED_TYPES = ['Float', 'Integer', 'Boolean', 'Enum', 'Color'];

/** The number shown beside a Float or Integer slider, with the unit when there is one. */
export function valueText(definition: ParameterDefinition, value: PlainValue | undefined): string {
  const type = typeOf(definition);
  const number = typeof value === 'number' ? value : 0;
  const text = type === 'Float' ? number.toFixed(2) : String(number);
  const unit = configOf(definition).unit;
  return typeof unit === 'string' && unit ? `${text} ${unit}` : text;
}

const hexPair = (channel: number) =>
  Math.round(Math.min(1, Math.max(0, channel)) * 255)
    .toString(16)
    .padStart(2, '0');

export const hexOf = (color: PlainColor) => `#${hexPair(color.r)}${hexPair(color.g)}${hexPair(color.b)}`;

/** A picked "#rrggbb" over the current colour: a = 1, w and ct kept (0 and 0.5 when missing). */
export function colorFromHex(hex: string, current: PlainColor | undefined): PlainColor | null {
  const match = /^#([0-9a-fA-F]{2})([0-9a-fA-F]{2})([0-9a-fA-F]{2})$/.exec(hex);
  if (!match) return null;
  return {
    r: parseInt(match[1]!, 16) / 255,
    g: parseInt(match[2]!, 16) / 255,
    b: parseInt(match[3]!, 16) / 255,
    a: 1,
    w: current?.w ?? 0,
    ct: current?.ct ?? 0.5,
  };
}

export const kelvinText = (ct: number) => `${Math.round(2700 + ct * 3800)}K`;

export const showsWhite = (types: readonly string[]) => types.some((type) => type === 'RGBW' || type === 'RGBCCT');
export const showsColorTemperature = (types: readonly string[]) => types.some((type) => type === 'RGBCCT' || type === 'CCT');

/** The display name: the text table's entry for the id, else the definition's name. */
export function labelOf(definition: ParameterDefinition, names: Record<string, string>): string {
  return Object.prototype.hasOwnProperty.call(names, definition.id) ? names[definition.id]! : String(definition.name ?? definition.id);
}

const sameList = (a: readonly ParameterDefinition[], b: readonly ParameterDefinition[]) =>
  a.length === b.length && a.every((definition, i) => definition.id === b[i]!.id);

/**
 * The displayed values of one editor. `sync` brings them up to date with what the editor is
 * given; `set` records an edit made in the editor.
 */
export class DisplayedValues {
  values: Record<string, PlainValue | undefined> = {};
  private list: readonly ParameterDefinition[] | null = null;
  private key: string | null = null;
  private version = 0;

  sync(list: readonly ParameterDefinition[], slotKey: string, external: Record<string, unknown>, externalVersion: number): Record<string, PlainValue | undefined> {
    let next: Record<string, PlainValue | undefined>;
    if (this.list === null || !sameList(this.list, list) || this.key !== slotKey) {
      next = {};
      for (const definition of list) next[definition.id] = untag(external[definition.id]) ?? defaultOf(definition);
      this.list = list;
      this.key = slotKey;
    } else {
      next = { ...this.values };
      for (const definition of list) if (next[definition.id] === undefined) next[definition.id] = defaultOf(definition);
    }
    if (externalVersion > this.version) {
      this.version = externalVersion;
      for (const [id, value] of Object.entries(external)) {
        const plain = untag(value);
        if (plain !== undefined && JSON.stringify(plain) !== JSON.stringify(next[id])) next[id] = plain;
      }
    }
    this.values = next;
    return next;
  }

  /** Sets the displayed value and answers the tagged value to report, or nothing for other types. */
  set(definition: ParameterDefinition, value: PlainValue): Record<string, unknown> | null {
    const tagged = tag(definition, value);
    if (tagged === null) return null;
    this.values = { ...this.values, [definition.id]: untag(tagged) };
    return tagged;
  }
}
