// The page's side of the one history it keeps with the studio, apart from the editing commands.
// The rules, each kept here once:
// - Basis. A page's copy is made from one revision of the studio's show (`basis`), and it keeps
//   the studio's show at that revision (`baseCopy`): what its unsent work was made from. A send
//   names the basis; a copy of another show, or one the page knows no revision of, has none, and
//   its send replaces the show (only where the person chose to, see show-owner.ts).
// - Taken over. A change of the show by someone else becomes the page's copy; with unsent work of
//   the page it is brought over: the work merged three-way onto the studio's show (show-merge.ts),
//   what the studio changed too stands and is named, and the result is sent on the new basis.
// - Undo is the person's own. An undo step is the show just before the page's own step and just
//   after it (closed when the next step begins or when someone else's change reaches the page).
//   Undo brings the step's inverse onto the show as it is now: the show after the step as base,
//   the show before it as mine, the current show as theirs, so that what others changed since
//   stays; where another changed the same thing since, theirs stands and the page names what it
//   could not undo. Redo brings the step itself onto the show the same way. The steps survive a
//   take of the studio's show and a bring-over; they never cross into another show (show-owner.ts).
// - A reload keeps the basis, whether the copy held unsent work, and the copy at the basis; the
//   page's own show stands through it, whatever the studio plays meanwhile.
// - Cancel of the replace question takes back only what was asked about: the page goes back to its
//   state before its first change since its last send (or since it took, adopted or made a show),
//   never to nothing while it held a show.
// - Following. A page that holds nothing of its own (the view's untouched default: never edited,
//   never sent, not a reload's own work; or the studio's show it opened) takes the show the studio
//   holds and follows it: another window's edits and whole sends, an assistant's edits. A page with
//   a show of its own keeps it, and opens the studio's only when the person asks (show-owner.ts).
import { jsonEqual } from './json-equal';
import { mergeShow, type LostChange } from './show-merge';
import { basisAfterOwn, readResume, readShowChange, type PageShow, type ResumeReading, type ShowChangeReport } from './show-owner';
import { sanitizedSequence, type Sequence } from './sequence-edits';

// --- Following the studio's show ---

/** What decides whether a page follows the studio's show. */
export interface PageOwn {
  /** The page shows the view's default show as it was made: never edited, never sent. */
  untouchedDefault: boolean;
  /** The page opened the studio's show and holds nothing of its own there. */
  following: boolean;
  /** Work of the page the studio has not taken (an edit unsent, a send unanswered or refused), or the replace question open. */
  ownWork: boolean;
}

/** Whether the page holds nothing of its own, so that the studio's show, whichever it is, becomes its show. */
export const followsStudio = (page: PageOwn): boolean => (page.untouchedDefault || page.following) && !page.ownWork;

const loadedId = (id: unknown): id is string => typeof id === 'string' && id !== '';

/**
 * Whether a report naming the studio's show `studioId` (a frame, or the answer of a read) makes the
 * page take that show: it holds another one (`ownId`) and nothing of its own.
 */
export const takesStudioShow = (page: PageOwn, studioId: unknown, ownId: string | null): boolean =>
  loadedId(studioId) && studioId !== ownId && followsStudio(page);

// --- Undo that is the person's own ---

/**
 * The text of `sequence` as the studio takes it (every time and index whole), made once per show:
 * the store replaces its show on every change and never changes one in place, so the text of a
 * show sent is the very text its undo step keeps, and the next step's start costs nothing. A big
 * show's text costs about what the browser's own parse of it does.
 */
const texts = new WeakMap<Sequence, string>();
export function showText(sequence: Sequence): string {
  let text = texts.get(sequence);
  if (text === undefined) {
    text = JSON.stringify(sanitizedSequence(sequence));
    texts.set(sequence, text);
  }
  return text;
}

/**
 * One step of this page: the show's text (`showText`) before it and after it (null while the step
 * is still open). Texts, not values: a step holds no object an edit could still change, and a big
 * show's steps cost what its text costs.
 */
export interface UndoStep {
  before: string;
  after: string | null;
}

export interface History {
  undo: UndoStep[];
  redo: UndoStep[];
}

/** The top step with its end set to `current` (its text), where it was open. */
function closeStep(steps: UndoStep[], current: () => string | null): UndoStep[] {
  const top = steps[steps.length - 1];
  if (!top || top.after !== null) return steps;
  const after = current();
  if (after === null) return steps;
  return [...steps.slice(0, -1), { before: top.before, after }];
}

const textOf = (sequence: Sequence | null) => () => (sequence ? showText(sequence) : null);

/**
 * A new step from `current` on (the page is about to change it): the open step before it closes
 * at `current`, and redo goes. The same show as the open step's start adds no step.
 */
export function recordStep(history: History, current: Sequence, limit: number): History {
  const text = showText(current);
  const top = history.undo[history.undo.length - 1];
  if (top && top.after === null && top.before === text) return { undo: history.undo, redo: [] };
  const undo = [...closeStep(history.undo, () => text), { before: text, after: null }].slice(-limit);
  return { undo, redo: [] };
}

/** The steps after someone else's change reached the page, whose copy was `mine` just before it. */
export function closeAtForeignChange(history: History, mine: Sequence | null): History {
  const undo = closeStep(history.undo, textOf(mine));
  return undo === history.undo ? history : { undo, redo: history.redo };
}

export interface StepResult {
  history: History;
  sequence: Sequence;
  /** What of the step could not be undone (or redone): another changed the same since. */
  lost: LostChange[];
}

/** `from` → `to` brought onto `current` (text `currentText`): exactly `to` where nobody else changed the show since. */
function applyOnto(from: string, to: string, current: Sequence, currentText: string): { sequence: Sequence; lost: LostChange[] } {
  if (currentText === from) {
    const sequence = JSON.parse(to) as Sequence;
    texts.set(sequence, to);
    return { sequence, lost: [] };
  }
  const { merged, lost } = mergeShow(sanitizedSequence(JSON.parse(from) as Sequence), sanitizedSequence(JSON.parse(to) as Sequence), sanitizedSequence(current));
  return { sequence: merged, lost };
}

/** Undoes the page's last step on the show as it is now (`current`); null with no step. */
export function undoStep(history: History, current: Sequence): StepResult | null {
  if (history.undo.length === 0) return null;
  const text = showText(current);
  const steps = closeStep(history.undo, () => text);
  const step = steps[steps.length - 1]!;
  const { sequence, lost } = applyOnto(step.after!, step.before, current, text);
  return { history: { undo: steps.slice(0, -1), redo: [...history.redo, step] }, sequence, lost };
}

/** Redoes the page's last undone step on the show as it is now; null with none. */
export function redoStep(history: History, current: Sequence, limit: number): StepResult | null {
  const step = history.redo[history.redo.length - 1];
  if (!step) return null;
  const text = showText(current);
  const { sequence, lost } = applyOnto(step.before, step.after!, current, text);
  const undo = [...closeStep(history.undo, () => text), step].slice(-limit);
  return { history: { undo, redo: history.redo.slice(0, -1) }, sequence, lost };
}

// --- Bringing work over ---

/** What the page knows of the studio's show its copy was made from. */
export interface Basis {
  basis: number | null;
  baseCopy: Sequence | null;
}

export const NO_BASIS: Basis = { basis: null, baseCopy: null };

/** The basis after the page took the studio's show `next` at `revision` as it is. */
export const basisOfTake = (next: Sequence, revision: number | null): Basis => ({ basis: revision, baseCopy: revision === null ? null : next });

export type BringOver =
  | { kind: 'take' }
  | { kind: 'merged'; merged: Sequence; lost: LostChange[]; basis: Basis; /** Nothing of the page's is left beside the studio's. */ nothingLeft: boolean };

/**
 * How the page's work `mine`, made on the base copy, goes onto the studio's show `theirs` at
 * `revision`: merged, or (without a base copy of the same show, or after `refusals` refused
 * brought-over sends in a row, `tries` or more) the studio's show taken as it is.
 */
export function bringOver(base: Basis, mine: Sequence | null, theirs: Sequence, revision: number | null, refusals: number, tries: number): BringOver {
  const copy = base.baseCopy;
  if (!mine || !copy || revision === null || mine.id !== theirs.id || copy.id !== theirs.id || refusals >= tries) return { kind: 'take' };
  const { merged, lost } = mergeShow(copy, mine, theirs);
  return { kind: 'merged', merged, lost, basis: { basis: revision, baseCopy: theirs }, nothingLeft: jsonEqual(merged, theirs) };
}

/** The lost changes named so far with `more` added, each (kind, id, field) once. */
export function withLost(known: readonly LostChange[], more: readonly LostChange[]): LostChange[] {
  const key = (change: LostChange) => JSON.stringify([change.kind, change.id, change.field ?? null]);
  const seen = new Set(known.map(key));
  return [...known, ...more.filter((change) => !seen.has(key(change)))];
}

// --- A reload ---

/** What a page kept of its copy's history before a reload (the project store's reload record). */
export interface ResumedHistory {
  /** The studio's revision the copy was made from; null when the page knew none. */
  basis: number | null;
  /** Whether the copy held changes the studio had not confirmed (not sent yet, or sent unheard). */
  unsent: boolean;
  /** With `unsent`, the copy at `basis` the changes were made on (null: none known). */
  base: Sequence | null;
}

/**
 * The history a reload keeps of `sequence`: its basis and, when the copy holds more than the
 * studio confirmed (`pending`: sends unanswered or refused), the copy at the basis.
 */
export function historyForReload(sequence: Sequence | null, base: Basis, pending: boolean): ResumedHistory {
  const copy = base.baseCopy;
  const unsent = sequence !== null && (pending || copy === null ||
    (sequence !== copy && !jsonEqual(sanitizedSequence(sequence), sanitizedSequence(copy))));
  return { basis: base.basis, unsent, base: unsent && copy ? sanitizedSequence(copy) : null };
}

/**
 * What a page back after a reload holds of `sequence` (normalised): its basis, and what counts as
 * sent (the copy at the basis where it held unsent work: the change lies between the two; null
 * where it knows no such copy, so the copy counts as unsent). Cancel takes it back to the copy
 * itself, never to nothing.
 */
export function resumed(sequence: Sequence, history: ResumedHistory, normalize: (sequence: Sequence) => Sequence): { base: Basis; sent: Sequence | null } {
  const baseCopy = !history.unsent ? sequence : history.base ? normalize(history.base) : null;
  return { base: { basis: history.basis, baseCopy }, sent: history.unsent ? baseCopy : sequence };
}

// --- What the page does when it hears of the studio's show ---

/**
 * What the store does on a "sequence-replaced":
 * - 'own': the echo of its own send; `basis` is its basis after it, and with `takesCopy` the show
 *   the echo brings is its new base copy (the echo of its newest send);
 * - 'stale': nothing, the page's copy is made from that change already;
 * - 'follow': the page holds nothing of its own: the studio's show (of whichever sequence) becomes
 *   its show as it is, and the page follows it;
 * - 'keep-own': another show in the studio; the page keeps its own and knows no revision of it;
 * - 'receive': a change of the page's show by someone else: taken, or the page's unsent work
 *   brought over onto it; with `follow` the page held nothing of its own and follows from now on.
 * Every reading but 'stale' tells the page which sequence the studio holds now.
 */
export type ReplacedPlan =
  | { kind: 'own'; basis: number | null; takesCopy: boolean }
  | { kind: 'stale' }
  | { kind: 'follow' }
  | { kind: 'keep-own' }
  | { kind: 'receive'; follow: boolean };

export function planReplaced(report: ShowChangeReport, page: PageShow & { follows: boolean }): ReplacedPlan {
  const reading = readShowChange(report, page);
  if (reading === 'stale') return { kind: 'stale' };
  if (reading === 'own') {
    if (report.sequenceId !== page.ownId) return { kind: 'own', basis: page.basis, takesCopy: false };
    const basis = basisAfterOwn(page.basis, report.revision);
    return { kind: 'own', basis, takesCopy: basis !== page.basis && basis === report.revision };
  }
  if (reading === 'other-show') return page.follows ? { kind: 'follow' } : { kind: 'keep-own' };
  return { kind: 'receive', follow: page.follows };
}

/**
 * What a page back behind the studio does with the answer of its read of the studio's show
 * (`answer`), made while its basis was `basisThen`: 'ignore' where the answer is no newer than the
 * page's copy, the page is no longer behind or its basis moved meanwhile (a "sequence-replaced"
 * brought the show first, or the person opened another one); 'other-show' where the studio took
 * another show meanwhile (the page keeps its own, as after such a reload); else 'receive'.
 */
export type CatchUpPlan = 'ignore' | 'other-show' | 'receive';

export function planCatchUp(
  answer: { sequence?: unknown; revision?: unknown } | null | undefined,
  page: { behind: boolean; basis: number | null; basisThen: number | null; ownId: string | null },
): CatchUpPlan {
  const theirs = answer?.sequence;
  const revision = answer?.revision;
  if (!page.behind || page.basis !== page.basisThen || !theirs || typeof theirs !== 'object' || typeof revision !== 'number') return 'ignore';
  if (page.basisThen !== null && revision <= page.basisThen) return 'ignore';
  return (theirs as { id?: unknown }).id !== page.ownId ? 'other-show' : 'receive';
}

/**
 * What a report of the studio ("sequence-state") starts beside the transport: the resume of a page
 * back after a reload, once the report names a show; else a new read of the studio's show for a
 * page behind it whose last read failed `retryMs` or more ago.
 */
export type StateStep = { kind: 'resume'; reading: ResumeReading } | { kind: 'catch-up' } | null;

export function planStateStep(
  report: { sequenceId: unknown; revision: unknown },
  page: { resuming: { unsent: boolean } | null; id: string | null; basis: number | null; behind: boolean; catchUpFailedAt: number | null },
  now: number,
  retryMs: number,
): StateStep {
  if (page.resuming) {
    if (page.id === null || typeof report.sequenceId !== 'string' || report.sequenceId === '') return null;
    return { kind: 'resume', reading: readResume({ id: page.id, basis: page.basis, unsent: page.resuming.unsent }, { id: report.sequenceId, revision: report.revision }) };
  }
  if (page.behind && page.catchUpFailedAt !== null && now - page.catchUpFailedAt >= retryMs) return { kind: 'catch-up' };
  return null;
}
