// The whole-number ranges of the device and fixture fields, and the rule that reads a field's text:
// a value outside its range, a fraction or an empty field is never sent, since the back end would
// refuse it (or, for an empty field, receive null).
export interface WholeRange {
  min: number;
  /** No upper bound when missing. */
  max?: number;
}

export const PORT_RANGE: WholeRange = { min: 1, max: 65535 };
export const UNIVERSE_RANGE: WholeRange = { min: 0, max: 65535 };
export const START_ADDRESS_RANGE: WholeRange = { min: 1, max: 512 };
export const LED_COUNT_RANGE: WholeRange = { min: 1 };
export const SACN_PRIORITY_RANGE: WholeRange = { min: 0, max: 200 };
/**
 * The data universes E1.31 receivers take. A fixture's universe field keeps UNIVERSE_RANGE, since
 * what is stored and sent stays as the user set it; the editor only says where sACN gear listens.
 */
export const SACN_RECEIVER_UNIVERSES: Required<WholeRange> = { min: 1, max: 63999 };

/** Whether `value` is a whole number within the range. */
export function inRange(value: unknown, range: WholeRange): value is number {
  return typeof value === 'number' && Number.isInteger(value) && value >= range.min && (range.max === undefined || value <= range.max);
}

/** The number a field's text holds when it is a whole number within the range, else null. */
export function readWhole(text: string, range: WholeRange): number | null {
  const trimmed = text.trim();
  if (!/^[-+]?\d+$/.test(trimmed)) return null;
  const value = Number(trimmed);
  return inRange(value, range) ? value : null;
}
