// Whose show the studio plays, as one page sees it. The render loop names the loaded sequence in
// every "sequence-state" frame (`sequence_id`); a page compares that with the sequence it last put
// into the studio. Several windows, show cues and MCP clients can each load a sequence, so:
// - a page that never put one in and finds another loaded asks before its first send replaces it;
// - a page whose sequence the studio reported, and then reports another, was replaced, and says so.

/** What a page knows of its own place in the studio. */
export interface ShowHold {
  /** The id of the sequence this page last sent (or took from the studio); null when it never did. */
  held: string | null;
  /**
   * Whether the studio reported `held` since then. Frames drawn before a send arrived still name the
   * sequence before it, so only a report after this one counts as a replacement.
   */
  seen: boolean;
}

export const NO_HOLD: ShowHold = { held: null, seen: false };

/** The hold right after the page sent (or took over) the sequence `id`. */
export const holding = (id: string, seen = false): ShowHold => ({ held: id, seen });

const loaded = (studioId: unknown): studioId is string => typeof studioId === 'string' && studioId !== '';

/**
 * Whether sending the page's sequence (`ownId`) would replace a show the page never held: the
 * studio reported a loaded sequence that is not the page's, and the page never sent one.
 */
export function sendNeedsConsent(studioId: unknown, hold: ShowHold, ownId: string | null): boolean {
  return hold.held === null && loaded(studioId) && studioId !== ownId;
}

/**
 * The hold after a frame that names `studioId`, and whether it tells the page that its show was
 * replaced (told once per replacement: the hold then waits to see its own sequence again).
 */
export function afterStudioReport(hold: ShowHold, studioId: unknown): { hold: ShowHold; replaced: boolean } {
  if (hold.held === null || !loaded(studioId)) return { hold, replaced: false };
  if (studioId === hold.held) return { hold: hold.seen ? hold : { ...hold, seen: true }, replaced: false };
  if (!hold.seen) return { hold, replaced: false };
  return { hold: { ...hold, seen: false }, replaced: true };
}
