// A seek as the page made it. The playhead moves at once; the render loop takes the seek with its
// next frame, so the state events of the frames it drew before still carry the old position. Until
// one shows the new position, those do not move the playhead back.

/** How long a seek waits for its position at most; then the studio's word holds again. */
export const SEEK_SETTLE_MS = 1000;

export interface PendingSeek {
  /** The position sent, in ms. */
  target: number;
  /** When it was sent (the clock of `now` below), in ms. */
  at: number;
}

/**
 * Whether a state event's position may move the playhead while `pending` waits: always without a
 * pending seek; else when it shows the seek taken (the target, or the end of a shorter sequence,
 * plus at most the time since, for a running playhead), or once the seek has waited long enough.
 */
export function takesStatePosition(pending: PendingSeek | null, position: number, durationMs: number, now: number): boolean {
  if (!pending) return true;
  const since = now - pending.at;
  if (since >= SEEK_SETTLE_MS) return true;
  const start = Math.min(pending.target, durationMs);
  return position >= start && position <= start + Math.max(0, since) + 50;
}
