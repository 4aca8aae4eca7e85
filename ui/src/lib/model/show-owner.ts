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

export const isStaleSendRefusal = (error: unknown): boolean =>
  (typeof error === 'string' ? error : error instanceof Error ? error.message : '').startsWith(STALE_SEND_PREFIX);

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
}

/**
 * How a page reads a "sequence-replaced":
 * - 'own': the echo of its own send; its copy holds that already (and maybe more since);
 * - 'stale': a change the page's copy is already made from (or newer than);
 * - 'other-show': another window loaded another sequence: the page keeps its show (and is told by
 *   the frames that name the other sequence);
 * - 'take': a change of the show by someone else (an edit, or another window's send): the page
 *   takes the studio's show.
 */
export type ChangeReading = 'own' | 'stale' | 'other-show' | 'take';

export function readShowChange(report: ShowChangeReport, page: PageShow): ChangeReading {
  if (typeof report.origin === 'string' && report.origin === page.origin) return 'own';
  if (typeof report.revision === 'number' && page.basis !== null && report.revision <= page.basis) return 'stale';
  if (report.change === 'load' && report.sequenceId !== page.ownId) return 'other-show';
  return 'take';
}

/** The basis after the echo of the page's own send with `revision`. */
export function basisAfterOwn(basis: number | null, revision: unknown): number | null {
  if (typeof revision !== 'number') return basis;
  return basis === null ? revision : Math.max(basis, revision);
}

// --- The transport of the page's show, changed from elsewhere ---

export type PlaybackState = 'Stopped' | 'Running' | 'Paused';

/** One "sequence-state" of the page's own show, and when the page heard it (ms). */
export interface TransportSeen {
  state: PlaybackState;
  position_ms: number;
  at: number;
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
  let expected = prev.position_ms + Math.max(0, next.at - prev.at);
  if (loopLength > 0 && next.position_ms < prev.position_ms) expected %= loopLength;
  else expected = Math.min(expected, duration);
  return Math.abs(next.position_ms - expected) > SEEK_TOLERANCE_MS ? 'moved' : null;
}
