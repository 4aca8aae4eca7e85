// The order of the sequencer's lasting notices: newest first, a notice keeping its place while it
// stays, and one that went and came again counting as new.

/** When each notice shown came (a counter that only grows). */
export type RaisedAt = ReadonlyMap<string, number>;

export function newestFirst(active: readonly string[], raised: RaisedAt, next: () => number): { order: string[]; raised: Map<string, number> } {
  const kept = new Map<string, number>();
  for (const key of active) kept.set(key, raised.get(key) ?? next());
  const order = [...active].sort((a, b) => kept.get(b)! - kept.get(a)!);
  return { order, raised: kept };
}
