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
  /** The studio took another sequence after it had reported `held`; goes when it reports `held` again. */
  replaced?: boolean;
}

export const NO_HOLD: ShowHold = { held: null, seen: false };

/** The hold right after the page sent (or took over) the sequence `id`. */
export const holding = (id: string, seen = false): ShowHold => ({ held: id, seen });

const loaded = (studioId: unknown): studioId is string => typeof studioId === 'string' && studioId !== '';

/**
 * Whether sending the page's sequence (`ownId`) would replace a show that is not the page's: the
 * studio reported a loaded sequence other than the page's copy and other than the one the page
 * holds there (a page that made a new sequence, or opened one, replaces its own show by choice).
 * Whatever makes the send (an edit, undo, Play), it asks; only right after the page's own send,
 * before the studio reported it, frames still name the show before it and ask nothing.
 */
export function sendNeedsConsent(studioId: unknown, hold: ShowHold, ownId: string | null): boolean {
  if (!loaded(studioId) || studioId === ownId || studioId === hold.held) return false;
  const awaitingOwnSend = hold.held !== null && hold.held === ownId && !hold.seen && hold.replaced !== true;
  return !awaitingOwnSend;
}

/**
 * The hold after a frame that names `studioId`, and whether it tells the page that its show was
 * replaced (told once per replacement: the hold then waits to see its own sequence again).
 */
export function afterStudioReport(hold: ShowHold, studioId: unknown): { hold: ShowHold; replaced: boolean } {
  if (hold.held === null || !loaded(studioId)) return { hold, replaced: false };
  if (studioId === hold.held) return { hold: hold.seen ? hold : { held: hold.held, seen: true }, replaced: false };
  if (!hold.seen) return { hold, replaced: false };
  return { hold: { held: hold.held, seen: false, replaced: true }, replaced: true };
}

/**
 * Whether the studio's loaded sequence is this page's own show, so that the transport it reports
 * (position, state, loop, active segments) is the page's. A frame that names no sequence is taken
 * as before; one that names another sequence is another window's show, which the page does not
 * show as its own.
 */
export function holdsStudioShow(studioId: unknown, ownId: string | null): boolean {
  return !loaded(studioId) || studioId === ownId;
}

// --- One show, one history ---
// The studio counts every change of its show (`revision`); "sequence-replaced" names the change
// and the window that sent it (`origin`, for a whole sequence sent with `set_sequence`). A page
// sends its whole copy together with the revision it was made from (`basis`), and the studio
// refuses a copy made from a revision it has changed since.

/** What the studio's refusal of a stale send begins with (the studio's own words). */
export const STALE_SEND_PREFIX = 'Sequenz nicht uebernommen:';

const refusalText = (error: unknown): string => (typeof error === 'string' ? error : error instanceof Error ? error.message : '');

/**
 * What the studio's refusal of a send begins with when another live connection holds the origin
 * the send names; older studios said it with the stale refusal's words (the second text).
 */
export const ORIGIN_TAKEN_PREFIX = 'Absender vergeben:';
const ORIGIN_TAKEN_BEFORE = 'Sequenz nicht uebernommen: Dieser Absender gehoert einem anderen Fenster';

/** Whether a send was refused because its origin belongs to another window's connection. */
export const isOriginTakenRefusal = (error: unknown): boolean => {
  const text = refusalText(error);
  return text.startsWith(ORIGIN_TAKEN_PREFIX) || text.startsWith(ORIGIN_TAKEN_BEFORE);
};

export const isStaleSendRefusal = (error: unknown): boolean => refusalText(error).startsWith(STALE_SEND_PREFIX) && !isOriginTakenRefusal(error);

/** What "sequence-replaced" says, beside the sequence. */
export interface ShowChangeReport {
  sequenceId: unknown;
  revision?: unknown;
  change?: unknown;
  origin?: unknown;
}

/** What the page knows when it hears of a change. */
export interface PageShow {
  origin: string;
  basis: number | null;
  ownId: string | null;
  /** The sequence the page holds in the studio (ShowHold.held); absent: none. */
  held?: string | null;
  /** The sequence the studio held before this change, as the page last heard; absent: unknown. */
  studioId?: unknown;
  /**
   * Whether the page's own show holds work the studio has not taken: an edit not sent yet (a tab
   * that joined and changed its own show, waiting for the replace question), a send unanswered.
   */
  ownWork?: boolean;
}

/**
 * How a page reads a "sequence-replaced":
 * - 'own': the echo of its own send; its copy holds that already (and maybe more since);
 * - 'stale': a change the page's copy is already made from (or newer than);
 * - 'other-show': another window loaded another sequence, or someone changed the other show the
 *   studio plays instead of the page's own one: the page keeps its show (and is told by the frames
 *   that name the other sequence) until the person chooses otherwise;
 * - 'take': a change of the show by someone else (an edit, or another window's send): the page
 *   takes the studio's show.
 */
export type ChangeReading = 'own' | 'stale' | 'other-show' | 'take';

export function readShowChange(report: ShowChangeReport, page: PageShow): ChangeReading {
  if (typeof report.origin === 'string' && report.origin === page.origin) return 'own';
  if (typeof report.revision === 'number' && page.basis !== null && report.revision <= page.basis) return 'stale';
  if (report.sequenceId !== page.ownId) {
    if (report.change === 'load') return 'other-show';
    if (page.ownId !== null && page.ownWork === true) return 'other-show';
    const keepsOwn = page.ownId !== null && page.held === page.ownId;
    if (keepsOwn && loaded(page.studioId) && page.studioId !== page.ownId) return 'other-show';
  }
  return 'take';
}

/** The basis after the echo of the page's own send with `revision`. */
export function basisAfterOwn(basis: number | null, revision: unknown): number | null {
  if (typeof revision !== 'number') return basis;
  return basis === null ? revision : Math.max(basis, revision);
}

// --- One history per show ---

/**
 * Whether the undo and redo steps of the sequence `before` still apply after the page's copy
 * became `after`: steps belong to one sequence, so an undo never brings back another show.
 */
export function historyCarriesOver(before: string | null | undefined, after: string | null | undefined): boolean {
  return typeof before === 'string' && before === after;
}

// --- The transport of the page's show, changed from elsewhere ---

export type PlaybackState = 'Stopped' | 'Running' | 'Paused';

/** One "sequence-state" of the page's own show, and when the page heard it (ms). */
export interface TransportSeen {
  state: PlaybackState;
  position_ms: number;
  at: number;
  /** The studio's monotonic clock (ms) when it reported the position; absent from older studios. */
  clock?: number;
}

/** How long after its own transport command, send or edit a page takes every change as its own. */
export const OWN_TRANSPORT_MS = 1500;
/** How far a running playhead may stray from the clock before the page takes it for a seek. */
export const SEEK_TOLERANCE_MS = 1000;

export type TransportChange = 'paused' | 'stopped' | 'moved';

/**
 * Whether the page's show was paused, stopped or moved by someone else between two reports:
 * `ownAt` is when the page last sent a transport command, its sequence or an edit (null: never).
 * The end of a show without loop stops it, and a loop wraps it; neither counts.
 */
export function transportChangedElsewhere(
  prev: TransportSeen | null,
  next: TransportSeen,
  ownAt: number | null,
  show: { duration_ms: number; loop_active?: boolean; loop_crossfade_ms?: number },
): TransportChange | null {
  if (!prev || (ownAt !== null && next.at - ownAt < OWN_TRANSPORT_MS)) return null;
  if (next.state === 'Stopped' && prev.state !== 'Stopped') return next.position_ms >= show.duration_ms ? null : 'stopped';
  if (next.state === 'Paused' && prev.state === 'Running') return 'paused';
  if (next.state !== prev.state) return null;
  if (next.state !== 'Running') return next.position_ms !== prev.position_ms ? 'moved' : null;
  const duration = show.duration_ms;
  const crossfade = show.loop_crossfade_ms ?? 0;
  const loopLength = show.loop_active ? (crossfade < duration ? duration - crossfade : duration) : 0;
  // The studio's clock says how far the playhead went; the page's receipt times also hold the
  // page's own lag (a page busy for a second reads its queue a second late), which is no seek.
  const studioClock = typeof prev.clock === 'number' && typeof next.clock === 'number';
  const elapsed = studioClock ? next.clock! - prev.clock! : next.at - prev.at;
  let expected = prev.position_ms + Math.max(0, elapsed);
  if (loopLength > 0 && next.position_ms < prev.position_ms) expected %= loopLength;
  else expected = Math.min(expected, duration);
  return Math.abs(next.position_ms - expected) > SEEK_TOLERANCE_MS ? 'moved' : null;
}

// --- A page back after a reload ---

/**
 * What a page that came back after a reload does with its copy, made from the studio's revision
 * `basis` (null: none known) and holding unsent changes or not, once the first "sequence-state"
 * names the studio's show and revision:
 * - 'stands': the studio holds that revision still, and the page has nothing to send;
 * - 'send': the same, with the unsent change to send on that revision;
 * - 'behind': the studio changed the show meanwhile; the page's copy is older than the studio's,
 *   and a send of it would put it over those changes;
 * - 'other-show': the studio plays another sequence: the page keeps its own show, as a page whose
 *   show was replaced does.
 */
export type ResumeReading = 'stands' | 'send' | 'behind' | 'other-show';

export function readResume(page: { id: string; basis: number | null; unsent: boolean }, studio: { id: unknown; revision: unknown }): ResumeReading {
  if (loaded(studio.id) && studio.id !== page.id) return 'other-show';
  // A studio that counts no revisions cannot tell a change: the copy stands as before.
  if (typeof studio.revision === 'number' && studio.revision !== page.basis) return 'behind';
  return page.unsent ? 'send' : 'stands';
}
