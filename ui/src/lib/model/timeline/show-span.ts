// Copies made by paste and duplicate, from the toolbar, the keys and the menus alike, stay inside
// the show: a segment past the end would be saved and exported but never played.

/** The span of a copy `length` ms long starting at `start`, cut at the show's end; null when nothing of it is left. */
export function spanInShow(start: number, length: number, durationMs: number): { start: number; end: number } | null {
  const end = Math.min(durationMs, start + length);
  return end > start ? { start, end } : null;
}
