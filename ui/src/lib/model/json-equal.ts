// Whether two values read from JSON hold the same data: the same members with equal values,
// arrays of equal items in the same order. Member order is no difference, and a member whose value
// is undefined counts as absent, as in their JSON text. It stops at the first difference, so a
// changed show is told from the one held without walking either; an unchanged one is walked once,
// without writing the text of either (for a show of megabytes that text costs more than the walk).
export function jsonEqual(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  const arrays = Array.isArray(a);
  if (arrays !== Array.isArray(b)) return false;
  if (arrays) {
    const left = a as unknown[];
    const right = b as unknown[];
    if (left.length !== right.length) return false;
    for (let i = 0; i < left.length; i++) if (!jsonEqual(left[i], right[i])) return false;
    return true;
  }
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  // For a show of thousands of segments this walk is what a bring-over pays: it allocates nothing
  // (a list of keys per object would, and its collection would copy the freshly parsed show).
  let members = 0;
  for (const key in left) {
    const value = left[key];
    if (value === undefined) continue;
    const other = right[key];
    if (other === undefined || (value !== other && !jsonEqual(value, other)) || !Object.hasOwn(right, key)) return false;
    members++;
  }
  for (const key in right) if (right[key] !== undefined) members--;
  return members === 0;
}
