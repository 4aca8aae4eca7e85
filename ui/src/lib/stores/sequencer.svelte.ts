// The sequence store: the one sequence the sequencer edits, the transport state the render loop
// reports, the timeline's view state, the clipboard and the edit history. Edits build a new
// sequence value, record an undo step (the show's text before and after it) and leave sending to the calling view,
// except where an operation says it sends.
//
// Every send of the page's sequence goes through `syncToBackend`. The studio plays one sequence for
// every window, show cue and MCP client, so there the store asks before a page replaces a show it
// never held, and it notes when the studio took another sequence after this page's (show-owner.ts).
// It keeps one history with the studio: a send names the studio's revision the page's copy was
// made from, and every change of the show by someone else is taken over. Where such a change (or
// the studio's refusal of a send made from an older show) meets work of the page that the studio
// does not hold yet, the page brings its work over onto the studio's show (show-merge.ts) and sends
// that; what the studio had changed too stands, and the page names what of its own was not applied.
// While the studio plays another show, the page shows its own one stopped, and its transport asks first.
// The rules of that history (undo that is the person's own, bringing work over, what a reload keeps)
// live in show-sync.ts; this store holds the page's state and calls them.
import {
  getSequence,
  pauseSequence,
  playSequence,
  setSequence,
  setSequenceCrossfade,
  setSequenceLoop,
  setSequencePosition,
  stopSequence,
} from '../bridge/commands';
import { listen } from '../bridge/events';
import { reportError } from '../bridge/report';
import type { UnlistenFn } from '../bridge/ipc';
import { documentChanged } from './document-changes';
import { jsonEqual } from '../model/json-equal';
import { takesStatePosition, type PendingSeek } from '../model/pending-seek';
import { type LostChange } from '../model/show-merge';
import {
  NO_BASIS,
  basisOfTake,
  bringOver as bringOverPlan,
  closeAtForeignChange,
  followsStudio,
  historyForReload as reloadHistory,
  planCatchUp,
  planReplaced,
  planStateStep,
  recordStep,
  showText,
  redoStep,
  resumed,
  takesStudioShow,
  undoStep,
  withLost,
  type Basis,
  type PageOwn,
  type ResumedHistory,
  type StepResult,
  type UndoStep,
} from '../model/show-sync';
import {
  NO_HOLD,
  afterStudioReport,
  holding,
  historyCarriesOver,
  holdsStudioShow,
  isOriginTakenRefusal,
  isStaleSendRefusal,
  sendNeedsConsent,
  transportChangedElsewhere,
  type ResumeReading,
  type ShowHold,
  type TransportChange,
  type TransportSeen,
} from '../model/show-owner';
import {
  PALETTE,
  UNDO_LIMIT,
  clampZoom,
  crossfadeFor,
  duplicatedCopies,
  ensureTrackIn,
  fitLoop,
  loopEntry,
  markerColor,
  newSequence as makeSequence,
  normalizeSequence,
  pastedCopies,
  perfectLoopMs as loopMs,
  sanitizedSequence,
  splitAt,
  uuid,
  withFittedLoop,
  type EffectDefinitionLike,
  type Marker,
  type Segment,
  type Sequence,
  type Soundtrack,
  type Track,
} from '../model/sequence-edits';

export type PlaybackState = 'Stopped' | 'Running' | 'Paused';

interface SequenceReplacedPayload {
  sequence?: Sequence;
  revision?: number;
  change?: 'load' | 'edit';
  origin?: string | null;
}

interface SequenceStatePayload {
  position_ms?: number;
  duration_ms?: number;
  state?: PlaybackState;
  active_segment_ids?: string[];
  loop_active?: boolean;
  loop_crossfade_ms?: number;
  sequence_id?: string | null;
  revision?: number;
  /** The studio's monotonic clock (ms) when it made the report. */
  clock_ms?: number;
}

export type { ResumedHistory };

/** What a Cancel of the replace question goes back to: the page's state at its last send (or start, or take-over). */
interface SentState {
  sequence: Sequence | null;
  undo_stack: UndoStep[];
  redo_stack: UndoStep[];
  selected_segment_ids: string[];
  localOnly: boolean;
}

/** How many sends of a brought-over show the studio may refuse in a row before the page takes its show as it is. */
const BRING_OVER_TRIES = 3;
/** How long a page behind the studio waits after a failed read of the studio's show before it reads again. */
const CATCH_UP_RETRY_MS = 1000;

// Runs for as long as the window is open, shared by every store instance.
let colorCounter = 0;
function nextColor(): string {
  const color = PALETTE[colorCounter % PALETTE.length]!;
  colorCounter++;
  return color;
}

export class SequencerStore {
  #sequence = $state.raw<Sequence | null>(null);
  position_ms = $state(0);
  playback_state = $state<PlaybackState>('Stopped');
  active_segment_ids = $state.raw<string[]>([]);
  loop_active = $state(false);
  selected_segment_ids = $state.raw<string[]>([]);
  zoom_level = $state(0.05);
  scroll_offset = $state(0);
  scroll_offset_y = $state(0);
  auto_follow = $state(true);
  canvas_width = $state(800);
  snap_enabled = $state(false);
  snap_interval_ms = $state(500);
  clipboard = $state.raw<Segment[]>([]);
  undo_stack = $state.raw<UndoStep[]>([]);
  redo_stack = $state.raw<UndoStep[]>([]);
  /** The marker the toolbar's marker button made or found at the playhead. */
  selected_marker_id = $state<string | null>(null);
  /** Open while the page asks whether its send may replace the show the studio plays. */
  replace_question = $state(false);
  /** The studio took another sequence after this page's; goes when it plays this page's again, or is dismissed. */
  replaced_elsewhere = $state(false);
  /** A change of this page did not reach the studio, which had changed the show meanwhile; the page took the studio's. */
  changed_elsewhere = $state(false);
  /** What of the page's work did not go into the studio's show when it was brought over (the studio had changed it too). */
  lost_changes = $state.raw<LostChange[]>([]);
  /** What of an undo or redo of this page could not be done: another window or client changed the same since. */
  undo_lost = $state.raw<LostChange[]>([]);
  /** Someone else paused, stopped or moved this page's show; goes with the page's next transport action. */
  transport_elsewhere = $state<TransportChange | null>(null);
  /** The studio holds a show that is not this page's: the transport fields stand for the page's own show, stopped. */
  studio_plays_other = $state(false);
  /** With `studio_plays_other`: whether the studio runs that show (else it holds it stopped or paused). */
  studio_other_running = $state(false);
  /** The page's own show, kept aside while the page shows the studio's (`openStudioShow`); null: none kept. */
  kept_own_show = $state.raw<Sequence | null>(null);
  /**
   * The page came back after a reload and the studio had changed the show meanwhile: its copy is
   * older than the studio's, so it sends nothing until the studio's show reaches it (it reads that
   * show at once, or takes the next change there) or the person opens or makes another.
   */
  behind_studio = $state(false);
  /** The notice of `behind_studio`; closed by the person, the page stays behind. */
  behind_notice = $state(false);

  private suppressUndo = false;
  // The view's default sequence stays in this page until it is sent: the back end may hold the show
  // of another page (a second tab) or live effects, which a sent sequence would replace or end.
  private localOnly = false;
  private pendingSeek: PendingSeek | null = null;
  private unlisteners: UnlistenFn[] = [];
  private hold: ShowHold = NO_HOLD;
  private studioSequenceId: unknown = null;
  private consent: Promise<boolean> | null = null;
  private answerQuestion: ((replace: boolean) => void) | null = null;
  // The copy the studio holds of this page's as far as the page knows (its last send, take or
  // start): a copy that differs holds unsent work.
  private lastSent: Sequence | null = null;
  // What a Cancel of the replace question goes back to; mostly the state at `lastSent`, but a page
  // back after a reload with unsent work goes back to its copy, not to the show before that work.
  private revertTo: SentState = { sequence: null, undo_stack: [], redo_stack: [], selected_segment_ids: [], localOnly: false };
  /**
   * This page's name in the studio's "sequence-replaced", so that it knows its own sends; a fresh
   * one where another window's connection holds it.
   */
  origin = uuid();
  /** The studio refused this page's send twice because another window holds its name: its change waits. */
  origin_refused = $state(false);
  // The studio's revision the page's copy was made from; null while the page knows none (nothing
  // heard yet, or the studio holds another show), and then a send replaces whatever the studio holds.
  private basis: number | null = null;
  // The studio's show at `basis`: what the page's unsent work was made from, to bring it over onto a
  // newer show. Null where the page knows none (then a change from elsewhere replaces the work).
  private baseCopy: Sequence | null = null;
  // Sends the studio has not answered yet; the studio refused the last one (made from an older show);
  // refused sends of a brought-over show in a row.
  private sendsOut = 0;
  private refusedWork = false;
  private bringOverRefusals = 0;
  private lastTransport: TransportSeen | null = null;
  // Where the page's next send starts its show (Play over another show); null: where the studio stands.
  private sendAt: number | null = null;
  private ownTransportAt: number | null = null;
  // Set by a page back after a reload until the first report names the studio's show and revision.
  private resuming: { unsent: boolean } | null = null;
  // A read of the studio's show under way for a page that came back behind it; when the last such
  // read failed (a later report tries again).
  private catchingUp = false;
  private catchUpFailedAt: number | null = null;
  // The sequence the studio holds as its last "sequence-replaced" said.
  private heardStudioId: unknown = null;
  // The page's own show with its undo steps while it shows the studio's (`kept_own_show`).
  private keptHistory: { sequence: Sequence; undo: UndoStep[]; redo: UndoStep[]; position_ms: number } | null = null;
  // The page opened the studio's show (`openStudioShow`) and follows whatever show the studio holds,
  // until the person opens, makes or brings back a show of the page's own.
  private following = false;
  // The page shows the view's default show as it made it: nothing of the person's yet, so the
  // studio's show, when it holds one, becomes the page's.
  private untouched = false;
  // A read of the studio's show to follow it is under way; when the last such read failed.
  private readingStudio = false;
  private readStudioFailedAt: number | null = null;

  get sequence(): Sequence | null {
    return this.#sequence;
  }
  /**
   * Every new value passes here (edits, undo, the back end's), so a selected marker never outlives
   * its marker, and the undo steps of one show never outlive a switch to another.
   */
  set sequence(next: Sequence | null) {
    if (!historyCarriesOver(this.#sequence?.id, next?.id) && (this.undo_stack.length > 0 || this.redo_stack.length > 0)) {
      this.undo_stack = [];
      this.redo_stack = [];
    }
    this.#sequence = next;
    const selected = this.selected_marker_id;
    if (selected !== null && !next?.markers?.some((marker) => marker.id === selected)) this.selected_marker_id = null;
  }
  /** Whether the sequence is the view's default one that never went to the back end. */
  get local_only(): boolean {
    return this.localOnly;
  }

  get selectedSegment(): Segment | null {
    const id = this.selected_segment_ids[0];
    return this.sequence?.segments.find((segment) => segment.id === id) ?? null;
  }
  get selectedSegments(): Segment[] {
    const ids = new Set(this.selected_segment_ids);
    return this.sequence?.segments.filter((segment) => ids.has(segment.id)) ?? [];
  }
  get can_undo(): boolean {
    return this.undo_stack.length > 0;
  }
  get can_redo(): boolean {
    return this.redo_stack.length > 0;
  }
  get tracks(): Track[] {
    return this.sequence?.tracks ?? [];
  }
  get markers(): Marker[] {
    return this.sequence?.markers ?? [];
  }
  get soundtrack(): Soundtrack | null {
    return this.sequence?.soundtrack ?? null;
  }
  get loop_crossfade_ms(): number {
    return this.sequence?.loop_crossfade_ms ?? 0;
  }

  // --- Life cycle and transport ---

  subscribe(): void {
    if (this.unlisteners.length > 0) return;
    this.unlisteners = [
      listen<SequenceStatePayload>('sequence-state', ({ payload }) => this.onState(payload)),
      listen<SequenceReplacedPayload>('sequence-replaced', ({ payload }) => this.onReplaced(payload)),
    ];
  }

  unsubscribe(): void {
    for (const unlisten of this.unlisteners) unlisten();
    this.unlisteners = [];
  }

  newSequence(label = 'Neue Sequence', durationMs = 30000): Promise<boolean> {
    this.sequence = makeSequence(label, durationMs);
    this.resetForNewSequence();
    this.position_ms = 0;
    documentChanged();
    return this.syncToBackend();
  }

  /**
   * A fresh sequence that is not sent: it goes to the back end with the first send (an edit, undo,
   * play, a loop or crossfade change), as every sequence does. Nothing of the document changed yet.
   */
  newLocalSequence(label: string, durationMs: number): void {
    this.sequence = makeSequence(label, durationMs);
    this.resetForNewSequence();
    this.localOnly = true;
    this.untouched = true;
    this.keepAsSent();
  }

  /**
   * A fresh show of the person's own beside the one the studio holds, not sent: it goes out with
   * its first send, after the question while the studio holds another show. A show of the page's
   * own that the studio does not hold is kept aside (`backToOwnShow`), never dropped.
   */
  newOwnSequence(label: string, durationMs: number): void {
    const own = this.sequence;
    const mine = own !== null && !this.pageOwn().untouchedDefault && !this.following && own.id !== this.studioSequenceId;
    if (mine && this.keptHistory === null) {
      this.keptHistory = { sequence: own, undo: this.undo_stack, redo: this.redo_stack, position_ms: this.position_ms };
      this.kept_own_show = own;
    } else if (mine) return;
    this.sequence = makeSequence(label, durationMs);
    this.resetForNewSequence();
    this.localOnly = true;
    this.hold = NO_HOLD;
    this.position_ms = 0;
    this.pendingSeek = null;
    this.keepAsSent();
    documentChanged();
  }

  /**
   * Loads (normalised) and sends a sequence; null unloads it locally. `ask` false sends without the
   * question (a project the user opens replaces the whole studio's state, not only its show).
   * Answers false when the user kept the show the studio plays; the page is then as before.
   */
  loadSequence(sequence: Sequence | null, ask = true): Promise<boolean> {
    this.sequence = sequence ? normalizeSequence(sequence) : null;
    this.resetForNewSequence();
    return sequence ? this.send(ask) : Promise.resolve(true);
  }

  /**
   * Takes back the sequence of a page before its reload; sends nothing. One that page never sent
   * stays local: it goes out with the first send, as the view's default sequence does. One it sent
   * keeps the revision it was made from (`history`): the first report of the studio tells whether
   * that copy still stands (its unsent change then goes out on that revision) or the studio changed
   * the show meanwhile (then it sends nothing over those changes).
   */
  adopt(sequence: Sequence, localOnly = false, history: ResumedHistory | null = null, follows = false): void {
    this.sequence = normalizeSequence(sequence);
    this.resetForNewSequence();
    this.localOnly = localOnly;
    // A page that held nothing of its own before the reload (`follows`) still holds nothing.
    this.untouched = follows && localOnly;
    this.following = follows && !localOnly && history?.unsent !== true;
    this.hold = localOnly ? NO_HOLD : holding(this.sequence.id, true);
    this.keepAsSent();
    if (localOnly || !history) return;
    const { base, sent } = resumed(this.sequence, history, normalizeSequence);
    this.setBasis(base);
    // The unsent change is what lies between the last send and the copy, as before the reload.
    this.lastSent = sent;
    this.resuming = { unsent: history.unsent };
  }

  /**
   * Whether the page holds nothing of its own and follows the studio's show (a reload keeps it):
   * its show is the studio's, the project another window's.
   */
  get follows_studio(): boolean {
    const own = this.pageOwn();
    return own.untouchedDefault || own.following;
  }

  /** The history a reload keeps: the revision of the copy and, when the copy holds more, the copy at it. */
  historyForReload(): ResumedHistory {
    return reloadHistory(this.sequence, { basis: this.basis, baseCopy: this.baseCopy }, this.sendsOut > 0 || this.refusedWork);
  }

  /** Unloads the sequence and tells the render loop to stop showing it. */
  unload(): Promise<void> {
    this.sequence = null;
    this.resetForNewSequence();
    this.keepAsSent();
    return stopSequence().then(
      () => {},
      (error: unknown) => reportError('sequencer.unload', error),
    );
  }

  /**
   * Plays the page's show from where its playhead stands: when the studio played another show, the
   * send puts this one in at the page's playhead (`positionMs`), not at the other show's time; the
   * seek after it holds the playhead there for a studio that starts a sent show where the last stood.
   */
  async play(): Promise<void> {
    if (!this.sequence) return;
    const fromOwnPlayhead = this.studio_plays_other ? Math.round(this.position_ms) : null;
    this.sendAt = fromOwnPlayhead;
    const sent = await this.syncToBackend().finally(() => (this.sendAt = null));
    if (!sent) return;
    this.noteOwnTransport();
    if (fromOwnPlayhead !== null) {
      this.pendingSeek = { target: fromOwnPlayhead, at: Date.now() };
      await setSequencePosition(fromOwnPlayhead).catch((error: unknown) => reportError('sequencer.play', error));
    }
    await playSequence();
  }
  pause = (): Promise<null> => this.ownTransport(() => pauseSequence());
  stop = (): Promise<null> =>
    this.ownTransport(() => {
      this.pendingSeek = null;
      return stopSequence();
    });
  setPosition = (ms: number): Promise<null> => this.ownTransport(() => setSequencePosition(ms));

  /**
   * Moves the playhead at once and sends the seek. State events of frames drawn before the render
   * loop took it do not move the playhead back (takesStatePosition), so a paste or a split right
   * after the click lands where the playhead shows.
   */
  seek(ms: number): Promise<null> {
    const before = this.position_ms;
    this.position_ms = ms;
    return this.ownTransport(
      () => {
        this.pendingSeek = { target: Math.round(ms), at: Date.now() };
        return setSequencePosition(Math.round(ms));
      },
      () => (this.position_ms = before),
    );
  }

  /**
   * The loop flag, set in place on the show the studio holds. While the studio holds another show
   * than the page's, the flag is a change of the page's own copy: it goes out with the whole show,
   * after the question, and never onto the other show.
   */
  async toggleLoop(): Promise<null> {
    this.loop_active = !this.loop_active;
    const clean = this.sequence === this.lastSent;
    if (this.sequence) this.commit({ ...this.sequence, loop_active: this.loop_active });
    const whole = this.playsOther();
    // The flag acts on the sequence the back end holds, so an unsent one goes first.
    if (whole || this.localOnly) {
      const sent = await this.syncToBackend();
      if (!sent) this.loop_active = this.sequence?.loop_active ?? false;
      if (!sent || whole) return null;
    }
    return this.inPlace(setSequenceLoop(this.loop_active, this.origin), clean);
  }

  async setLoopCrossfade(ms: number): Promise<void> {
    if (!this.sequence) return;
    const value = crossfadeFor(ms, this.sequence.duration_ms);
    if (value === (this.sequence.loop_crossfade_ms ?? 0)) return;
    const clean = this.sequence === this.lastSent;
    this.commit({ ...this.sequence, loop_crossfade_ms: value });
    const whole = this.playsOther();
    if (whole || this.localOnly) {
      if (!(await this.syncToBackend()) || whole) return;
    }
    await this.inPlace(setSequenceCrossfade(value, this.origin), clean);
  }

  /**
   * A change the studio makes in place on the page's show: once it took it, the studio holds the
   * page's copy as it is (where nothing else was unsent: `clean`), so a later Cancel does not take
   * that change back with the one it asked about.
   */
  private async inPlace(command: Promise<null>, clean: boolean): Promise<null> {
    const sequence = this.sequence;
    const answer = await command;
    if (clean && this.sequence === sequence && this.sendsOut === 0 && !this.refusedWork && !this.localOnly) this.keepAsSent();
    return answer;
  }

  /** Whether the studio holds another show than the page's, so that nothing of the page acts on it in place. */
  private playsOther(): boolean {
    return this.studio_plays_other || (this.sequence !== null && sendNeedsConsent(this.studioSequenceId, this.hold, this.sequence.id));
  }

  setBpm(bpm: number): void {
    if (!this.sequence) return;
    const value = Math.min(300, Math.max(20, Math.round(bpm)));
    if (value === this.sequence.bpm) return;
    this.edit((sequence) => ({ ...sequence, bpm: value }));
  }

  setLabel(label: string): Promise<boolean> {
    if (!this.sequence || this.sequence.label === label) return Promise.resolve(true);
    this.commit({ ...this.sequence, label });
    return this.syncToBackend();
  }

  changeDuration(ms: number): void {
    if (!this.sequence) return;
    const duration = Math.max(1000, ms);
    const before = this.sequence.loop_crossfade_ms ?? 0;
    const crossfade = crossfadeFor(before, duration);
    this.edit((sequence) => ({ ...sequence, duration_ms: duration, loop_crossfade_ms: crossfade }));
    // Another show in the studio: the page's whole send (after the question) carries the crossfade.
    if (crossfade !== before && !this.localOnly && !this.playsOther()) {
      setSequenceCrossfade(crossfade, this.origin).catch((error: unknown) => reportError('changeDuration.crossfade', error));
    }
  }

  /**
   * Sends the whole sequence. A page that never held the studio's show asks first (one question for
   * every send waiting on it); answers false when the user kept that show, after taking the page
   * back to its last send, and true otherwise (a failed send is reported).
   */
  syncToBackend(): Promise<boolean> {
    return this.send(true);
  }

  /** The render loop names the sequence it plays (`sequence_id` of "sequence-state"). */
  noteStudioSequence(studioSequenceId: unknown): void {
    this.studioSequenceId = studioSequenceId;
    const { hold, replaced } = afterStudioReport(this.hold, studioSequenceId);
    this.hold = hold;
    if (replaced) this.replaced_elsewhere = true;
    else if (this.replaced_elsewhere && typeof studioSequenceId === 'string' && studioSequenceId === this.sequence?.id) this.replaced_elsewhere = false;
  }

  /**
   * Opens the show the studio holds in this page. The page's own show is kept aside whole, with its
   * undo steps (`kept_own_show`), so that `backToOwnShow` brings it back; nothing of it is sent.
   * Answers false where the studio holds no show or could not be read.
   */
  async openStudioShow(): Promise<boolean> {
    const answer = await getSequence().catch((error: unknown) => {
      reportError('sequencer.openStudioShow', error);
      return null;
    });
    const theirs = answer?.sequence;
    if (!theirs || typeof theirs !== 'object' || typeof answer?.revision !== 'number') return false;
    const own = this.sequence;
    // The view's untouched default holds nothing to keep.
    if (own && own.id !== theirs.id && !(this.localOnly && own === this.lastSent)) {
      this.keptHistory = { sequence: own, undo: this.undo_stack, redo: this.redo_stack, position_ms: this.position_ms };
      this.kept_own_show = own;
    }
    this.showStudioShow(theirs, answer.revision);
    return true;
  }

  /** The studio's show `theirs` at `revision` becomes the page's, which follows it from now on. */
  private showStudioShow(theirs: Sequence, revision: number): void {
    this.sequence = normalizeSequence(theirs);
    this.resetForNewSequence();
    this.keepAsSent();
    this.studioSequenceId = theirs.id;
    this.heardStudioId = theirs.id;
    this.takeStudioShow(this.sequence, revision);
    this.replaced_elsewhere = false;
    // The show the studio holds is the page's now; its next report brings the transport.
    this.studio_plays_other = this.studio_other_running = false;
    this.following = true;
    documentChanged();
  }

  private pageOwn(): PageOwn {
    return {
      untouchedDefault: this.untouched && this.localOnly && this.sequence !== null && this.sequence === this.lastSent && this.keptHistory === null,
      following: this.following,
      ownWork: this.hasUnsentWork() || this.replace_question,
    };
  }

  /**
   * A page that holds nothing of its own reads the show the studio names and takes it; a read that
   * failed is tried again by a later report, a second on.
   */
  private followStudioShow(): void {
    if (this.readingStudio) return;
    if (this.readStudioFailedAt !== null && Date.now() - this.readStudioFailedAt < CATCH_UP_RETRY_MS) return;
    this.readingStudio = true;
    getSequence().then(
      (answer) => {
        this.readingStudio = false;
        this.readStudioFailedAt = null;
        const theirs = answer?.sequence;
        if (!theirs || typeof theirs !== 'object' || typeof answer?.revision !== 'number') return;
        // The person began a show of their own meanwhile, or the show came with a "sequence-replaced".
        if (!takesStudioShow(this.pageOwn(), theirs.id, this.sequence?.id ?? null)) return;
        this.heardStudioId = theirs.id;
        this.showStudioShow(theirs, answer.revision);
      },
      (error: unknown) => {
        this.readingStudio = false;
        this.readStudioFailedAt = Date.now();
        reportError('sequencer.followStudioShow', error);
      },
    );
  }

  /**
   * Brings the page's own show back from aside. It is not sent: it stays the page's own until a
   * change or Play sends it, after the question while the studio holds another show.
   */
  backToOwnShow(): void {
    const kept = this.keptHistory;
    if (!kept) return;
    this.keptHistory = null;
    this.kept_own_show = null;
    this.sequence = kept.sequence;
    this.resetForNewSequence();
    this.undo_stack = kept.undo;
    this.redo_stack = kept.redo;
    this.position_ms = kept.position_ms;
    this.pendingSeek = null;
    // Its own show, which the studio does not hold: a change of the studio's show leaves it here,
    // and its whole copy counts as unsent (a reload keeps it so).
    this.hold = { held: kept.sequence.id, seen: false, replaced: true };
    this.keepAsSent();
    this.lastSent = null;
  }

  /** The page's own show kept aside, as a reload keeps it; null: none. */
  keptForReload(): Sequence | null {
    return this.keptHistory ? sanitizedSequence(this.keptHistory.sequence) : null;
  }

  /** Keeps `sequence` aside as the page's own show, as before a reload (its undo steps went with the page). */
  keepAside(sequence: Sequence): void {
    const kept = normalizeSequence(sequence);
    if (kept.id === this.sequence?.id) return;
    this.keptHistory = { sequence: kept, undo: [], redo: [], position_ms: 0 };
    this.kept_own_show = kept;
  }

  /** The answer to the open question: true replaces the studio's show with the page's. */
  answerReplace(replace: boolean): void {
    this.answerQuestion?.(replace);
  }

  dismissReplaced(): void {
    this.replaced_elsewhere = false;
  }
  dismissChanged(): void {
    this.changed_elsewhere = false;
    this.lost_changes = [];
  }
  dismissOriginRefused(): void {
    this.origin_refused = false;
  }
  dismissUndoLost(): void {
    this.undo_lost = [];
  }
  dismissTransport(): void {
    this.transport_elsewhere = null;
  }
  /** The notice goes; the page still sends nothing over the studio's newer show. */
  dismissBehind(): void {
    this.behind_notice = false;
  }

  sanitizedSequence(): Sequence | null {
    return this.sequence ? sanitizedSequence(this.sequence) : null;
  }

  // --- History ---

  snapshot(): void {
    if (this.suppressUndo || !this.sequence) return;
    const history = recordStep({ undo: this.undo_stack, redo: this.redo_stack }, this.sequence, UNDO_LIMIT);
    this.undo_stack = history.undo;
    if (this.redo_stack.length > 0) this.redo_stack = [];
  }

  beginDragSnapshot(): void {
    this.snapshot();
    this.suppressUndo = true;
  }

  endDragSnapshot(): void {
    this.suppressUndo = false;
  }

  /**
   * Undoes the page's own last step on the show as it is now: what others changed since stays,
   * and what they changed of the same is named (`undo_lost`).
   */
  undo(): void {
    if (!this.sequence) return;
    this.applyStep(undoStep({ undo: this.undo_stack, redo: this.redo_stack }, this.sequence));
  }

  redo(): void {
    if (!this.sequence) return;
    this.applyStep(redoStep({ undo: this.undo_stack, redo: this.redo_stack }, this.sequence, UNDO_LIMIT));
  }

  private applyStep(step: StepResult | null): void {
    if (!step) return;
    this.undo_stack = step.history.undo;
    this.redo_stack = step.history.redo;
    this.undo_lost = step.lost.length > 0 ? withLost(this.undo_lost, step.lost) : this.undo_lost;
    this.commit(step.sequence);
    this.selected_segment_ids = [];
  }

  /**
   * Someone else's change reaches the page, whose copy was `mine` just before and is `next` now: its
   * open step ends there, and a drag under way goes on as a step of its own from `next`.
   */
  private closeStepAt(mine: Sequence | null, next: Sequence): void {
    const history = closeAtForeignChange({ undo: this.undo_stack, redo: this.redo_stack }, mine);
    this.undo_stack = this.suppressUndo && mine?.id === next.id ? recordStep(history, next, UNDO_LIMIT).undo : history.undo;
  }

  private setBasis(base: Basis): void {
    this.basis = base.basis;
    this.baseCopy = base.baseCopy;
  }

  // --- Selection and view ---

  selectSingle(id: string): void {
    this.selected_segment_ids = [id];
  }
  clearSelection(): void {
    this.selected_segment_ids = [];
  }
  zoomToFit(): void {
    if (!this.sequence || !(this.sequence.duration_ms > 0)) return;
    this.zoom_level = clampZoom(this.canvas_width / this.sequence.duration_ms);
    this.scroll_offset = 0;
  }
  toggleSnap(): void {
    this.snap_enabled = !this.snap_enabled;
  }

  // --- Tracks ---

  ensureTrack(index: number): string {
    if (!this.sequence) return '';
    const { sequence, id } = ensureTrackIn(this.sequence, index);
    if (sequence !== this.sequence) this.commit(sequence);
    return id;
  }

  patchTrack(trackId: string, changes: Partial<Track>): void {
    if (!this.sequence) return;
    this.commit({ ...this.sequence, tracks: this.sequence.tracks.map((track) => (track.id === trackId ? { ...track, ...changes } : track)) });
  }

  setTrackFixtures(trackId: string, ids: string[]): Promise<boolean> {
    if (!this.sequence) return Promise.resolve(true);
    this.edit((sequence) => ({
      ...sequence,
      tracks: sequence.tracks.map((track) => (track.id === trackId ? { ...track, target_fixture_ids: [...ids] } : track)),
    }));
    return this.syncToBackend();
  }

  toggleTrackFixture(trackId: string, fixtureId: string): Promise<boolean> {
    const track = this.sequence?.tracks.find((candidate) => candidate.id === trackId);
    if (!track) return Promise.resolve(true);
    const ids = track.target_fixture_ids.includes(fixtureId)
      ? track.target_fixture_ids.filter((id) => id !== fixtureId)
      : [...track.target_fixture_ids, fixtureId];
    return this.setTrackFixtures(trackId, ids);
  }

  // --- Markers and soundtrack ---

  /** Answers the new marker's id; a time that has a marker already keeps it, selected, and adds none. */
  addMarker(timeMs: number, label = '', kind = 'Cue'): string {
    if (!this.sequence) return '';
    const time_ms = Math.min(this.sequence.duration_ms, Math.max(0, Math.round(timeMs)));
    const existing = this.sequence.markers.find((marker) => marker.time_ms === time_ms);
    if (existing) {
      this.selected_marker_id = existing.id;
      return existing.id;
    }
    const marker: Marker = { id: uuid(), time_ms, label, color: markerColor(kind), kind };
    this.edit((sequence) => ({ ...sequence, markers: [...sequence.markers, marker].sort((a, b) => a.time_ms - b.time_ms) }));
    this.selected_marker_id = marker.id;
    return marker.id;
  }

  setSoundtrack(soundtrack: Soundtrack | null): void {
    if (!this.sequence) return;
    this.edit((sequence) => ({ ...sequence, soundtrack }));
  }

  updateSoundtrack(changes: Partial<Soundtrack>): void {
    if (!this.sequence?.soundtrack) return;
    this.edit((sequence) => ({ ...sequence, soundtrack: { ...sequence.soundtrack!, ...changes } }));
  }

  // --- Segments ---

  /** Answers the new segment's id, or "" without a sequence or when the span would be empty. */
  addSegment(definition: EffectDefinitionLike, startMs: number, endMs: number, track: number, targets?: string[] | null): string {
    if (!this.sequence) return '';
    const start = Math.max(0, startMs);
    const end = Math.min(this.sequence.duration_ms, endMs);
    if (!(end > start)) return '';
    this.snapshot();
    const { sequence, id: trackId } = ensureTrackIn(this.sequence, track);
    const segment: Segment = {
      id: uuid(),
      label: definition.metadata?.name ?? '',
      effect_definition: definition,
      start_ms: start,
      end_ms: end,
      track,
      track_id: trackId,
      blend_mode: 'Normal',
      opacity: 1,
      transition: { fade_in_ms: 0, fade_out_ms: 0, fade_in_easing: 'Linear', fade_out_easing: 'Linear' },
      parameter: {},
      automations: [],
      color: nextColor(),
    };
    if (targets && targets.length > 0) segment.target_fixture_ids = [...targets];
    this.commit({ ...sequence, segments: [...sequence.segments, segment] });
    return segment.id;
  }

  removeSelectedSegments(): void {
    if (!this.sequence || this.selected_segment_ids.length === 0) return;
    const ids = new Set(this.selected_segment_ids);
    this.edit((sequence) => ({ ...sequence, segments: sequence.segments.filter((segment) => !ids.has(segment.id)) }));
    this.selected_segment_ids = [];
  }

  updateSegment(id: string, changes: Partial<Segment>): void {
    if (!this.sequence?.segments.some((segment) => segment.id === id)) return;
    this.edit((current) => {
      let sequence = current;
      const patch = { ...changes };
      if (patch.track !== undefined && patch.track_id === undefined) {
        const ensured = ensureTrackIn(sequence, patch.track);
        sequence = ensured.sequence;
        patch.track_id = ensured.id;
      }
      return {
        ...sequence,
        segments: sequence.segments.map((segment) => {
          if (segment.id !== id) return segment;
          let merged: Segment = { ...segment, ...patch };
          const entry = loopEntry(merged);
          if (merged.loop_dauer_ms && entry) {
            if ('start_ms' in changes || 'end_ms' in changes) {
              merged = withFittedLoop(merged);
            } else if (changes.parameter && entry.speed in changes.parameter) {
              const ms = loopMs(merged);
              if (ms !== null) merged = { ...merged, loop_dauer_ms: ms };
            }
          }
          return merged;
        }),
      };
    });
  }

  updateSelectedSegments(changes: Partial<Segment>): void {
    if (!this.sequence || this.selected_segment_ids.length === 0) return;
    const ids = new Set(this.selected_segment_ids);
    this.edit((current) => {
      let sequence = current;
      const patch = { ...changes };
      if (patch.track !== undefined && patch.track_id === undefined) {
        const ensured = ensureTrackIn(sequence, patch.track);
        sequence = ensured.sequence;
        patch.track_id = ensured.id;
      }
      return { ...sequence, segments: sequence.segments.map((segment) => (ids.has(segment.id) ? { ...segment, ...patch } : segment)) };
    });
  }

  splitSelectedAtPlayhead(): Segment[] {
    if (!this.sequence) return [];
    const p = this.position_ms;
    const ids = this.selected_segment_ids.filter((id) => {
      const segment = this.sequence!.segments.find((candidate) => candidate.id === id);
      return segment !== undefined && segment.start_ms < p && p < segment.end_ms;
    });
    if (ids.length === 0) return [];
    this.snapshot();
    const { sequence, created } = splitAt(this.sequence, ids, p);
    this.commit(sequence);
    this.selected_segment_ids = created.map((segment) => segment.id);
    return created;
  }

  copySegments(): void {
    const selected = this.selectedSegments;
    if (selected.length > 0) this.clipboard = structuredClone(selected);
  }

  pasteSegments(atMs: number): void {
    if (!this.sequence || this.clipboard.length === 0) return;
    const pasted = pastedCopies(this.clipboard, atMs, this.sequence.duration_ms);
    if (pasted.length === 0) return;
    this.edit((sequence) => ({ ...sequence, segments: [...sequence.segments, ...pasted] }));
    this.selected_segment_ids = pasted.map((segment) => segment.id);
  }

  duplicateSegments(): void {
    if (!this.sequence) return;
    const copies = duplicatedCopies(this.selectedSegments, this.sequence.duration_ms);
    if (copies.length === 0) return;
    this.edit((sequence) => ({ ...sequence, segments: [...sequence.segments, ...copies] }));
    this.selected_segment_ids = copies.map((segment) => segment.id);
  }

  copySegment = () => this.copySegments();
  pasteSegment = (atMs: number) => this.pasteSegments(atMs);
  duplicateSegment = () => this.duplicateSegments();

  perfectLoopMs(segment: Segment): number | null {
    return loopMs(segment);
  }

  enableLoop(ids: string[]): void {
    if (!this.sequence) return;
    const wanted = new Set(ids);
    this.edit((sequence) => ({
      ...sequence,
      segments: sequence.segments.map((segment) => (wanted.has(segment.id) && fitLoop(segment) ? withFittedLoop(segment) : segment)),
    }));
  }

  disableLoop(ids: string[]): void {
    if (!this.sequence) return;
    const wanted = new Set(ids);
    this.edit((sequence) => ({
      ...sequence,
      segments: sequence.segments.map((segment) => (wanted.has(segment.id) ? { ...segment, loop_dauer_ms: null } : segment)),
    }));
  }

  // --- Internals ---

  private onState(payload: SequenceStatePayload | null): void {
    if (!payload || typeof payload !== 'object') return;
    const step = planStateStep(
      { sequenceId: payload.sequence_id, revision: payload.revision },
      { resuming: this.resuming, id: this.sequence?.id ?? null, basis: this.basis, behind: this.behind_studio, catchUpFailedAt: this.catchUpFailedAt },
      Date.now(),
      CATCH_UP_RETRY_MS,
    );
    if (step?.kind === 'resume') this.resume(step.reading);
    else if (step?.kind === 'catch-up') void this.catchUp();
    if (takesStudioShow(this.pageOwn(), payload.sequence_id, this.sequence?.id ?? null)) this.followStudioShow();
    // Another window's show: its time, state and loop are not this page's.
    if (!holdsStudioShow(payload.sequence_id, this.sequence?.id ?? null)) {
      this.studio_plays_other = true;
      this.studio_other_running = payload.state === 'Running';
      this.lastTransport = null;
      this.pendingSeek = null;
      this.playback_state = 'Stopped';
      this.active_segment_ids = [];
      this.loop_active = this.sequence?.loop_active ?? false;
      return;
    }
    this.studio_plays_other = false;
    this.studio_other_running = false;
    this.noteTransport(payload);
    if (typeof payload.position_ms === 'number') {
      const now = Date.now();
      const duration = typeof payload.duration_ms === 'number' ? payload.duration_ms : Number.POSITIVE_INFINITY;
      if (takesStatePosition(this.pendingSeek, payload.position_ms, duration, now)) {
        this.pendingSeek = null;
        this.position_ms = payload.position_ms;
      }
    }
    if (payload.state) this.playback_state = payload.state;
    if (Array.isArray(payload.active_segment_ids)) this.active_segment_ids = payload.active_segment_ids;
    if (typeof payload.loop_active === 'boolean') {
      this.loop_active = payload.loop_active;
      if (this.sequence && this.sequence.id === payload.sequence_id && this.sequence.loop_active !== payload.loop_active) {
        this.sequence = { ...this.sequence, loop_active: payload.loop_active };
      }
    }
    // The crossfade, like the loop flag, is set in place by any window: taken, so that this page's
    // next whole send carries it.
    const crossfade = payload.loop_crossfade_ms;
    if (typeof crossfade === 'number' && this.sequence && this.sequence.id === payload.sequence_id &&
        (this.sequence.loop_crossfade_ms ?? 0) !== crossfade) {
      this.sequence = { ...this.sequence, loop_crossfade_ms: crossfade };
    }
  }

  private onReplaced(payload: SequenceReplacedPayload | null): void {
    const next = payload?.sequence;
    if (!next || typeof next !== 'object') return;
    const plan = planReplaced(
      { sequenceId: next.id, revision: payload.revision, change: payload.change, origin: payload.origin },
      {
        origin: this.origin,
        basis: this.basis,
        ownId: this.sequence?.id ?? null,
        held: this.hold.held,
        studioId: this.heardStudioId,
        ownWork: this.hasUnsentWork() || this.replace_question,
        follows: followsStudio(this.pageOwn()),
      },
    );
    if (plan.kind !== 'stale') this.heardStudioId = next.id;
    const revision = typeof payload.revision === 'number' ? payload.revision : null;
    switch (plan.kind) {
      case 'own':
        this.basis = plan.basis;
        if (plan.takesCopy) this.baseCopy = next;
        return;
      case 'stale':
        return;
      case 'follow':
        this.takeStudioShow(normalizeSequence(next), revision);
        this.replaced_elsewhere = false;
        this.following = true;
        return;
      case 'keep-own':
        this.setBasis(NO_BASIS);
        return;
      case 'receive':
        if (plan.follow) this.following = true;
        this.receiveStudioShow(next, revision);
    }
  }

  /** The studio's newer show: the page's unsent work is brought over onto it, else the page takes it. */
  private receiveStudioShow(next: Sequence, revision: number | null): void {
    if (this.hasUnsentWork()) void this.bringOver(next, revision);
    else this.takeStudioShow(next, revision);
  }

  /**
   * Whether the page holds work the studio's show may not have: an edit not sent yet, a send not
   * answered yet, or one the studio refused as made from an older show.
   */
  private hasUnsentWork(): boolean {
    return this.sequence !== null && (this.sequence !== this.lastSent || this.sendsOut > 0 || this.refusedWork);
  }

  /** The studio's show `next` at `revision` becomes the page's; work the page had not brought in is lost, with the notice. */
  private takeStudioShow(next: Sequence, revision: number | null): void {
    if (this.hasUnsentWork()) this.changed_elsewhere = true;
    this.closeStepAt(this.sequence, next);
    this.setBasis(basisOfTake(next, revision));
    this.refusedWork = false;
    this.bringOverRefusals = 0;
    this.behind_studio = this.behind_notice = false;
    const differs = !jsonEqual(next, this.sequence);
    this.sequence = next;
    this.localOnly = false;
    this.hold = holding(next.id, true);
    this.keepSelectionIn(next);
    this.keepAsSent();
    if (differs) documentChanged();
  }

  /**
   * What a page back after a reload does once the studio named its show and revision: its copy
   * stands while the studio holds the revision it was made from (and its unsent change goes out on
   * it); after a change elsewhere it holds its sends back, so that it never puts its older copy
   * over that change.
   */
  private resume(reading: ResumeReading): void {
    this.resuming = null;
    if (reading === 'send') void this.syncToBackend();
    else if (reading === 'behind') {
      this.behind_studio = this.behind_notice = true;
      void this.catchUp();
    } else if (reading === 'other-show') this.basis = null;
  }

  /**
   * A page that came back behind the studio reads the studio's show itself, so that it need not
   * wait for someone's next change there: its unsent work is brought over onto that show (what the
   * studio changed too is named), or with nothing unsent the page takes the show. An answer no
   * newer than the page's copy by then changes nothing: a "sequence-replaced" brought the show
   * first, or the person opened another one.
   */
  private catchUp(): Promise<void> {
    if (this.catchingUp) return Promise.resolve();
    this.catchingUp = true;
    const basis = this.basis;
    return getSequence().then(
      (answer) => {
        this.catchingUp = false;
        this.catchUpFailedAt = null;
        const plan = planCatchUp(answer, { behind: this.behind_studio, basis: this.basis, basisThen: basis, ownId: this.sequence?.id ?? null });
        if (plan === 'ignore' || !answer) return;
        this.heardStudioId = answer.sequence.id;
        if (plan === 'other-show') {
          this.setBasis(NO_BASIS);
          this.behind_studio = this.behind_notice = false;
          return;
        }
        this.receiveStudioShow(answer.sequence, answer.revision);
      },
      (error: unknown) => {
        this.catchingUp = false;
        this.catchUpFailedAt = Date.now();
        reportError('sequencer.catchUp', error);
      },
    );
  }

  /**
   * Brings the page's work over onto the studio's show `theirs` at `revision` and sends the result
   * with that revision as its base: what only the page changed since its base copy joins the
   * studio's show, and where both changed the same the studio's stands and `lost_changes` names the
   * page's change. Without a base copy of the same show (or after the studio refused the brought
   * show several times in a row) the page takes the studio's show as it is, with the notice.
   * The bring-over is no undo step; the page's steps stay, each undone onto the show as it is then.
   */
  private bringOver(theirs: Sequence, revision: number | null): Promise<boolean> {
    const mine = this.sequence;
    const plan = bringOverPlan({ basis: this.basis, baseCopy: this.baseCopy }, mine, theirs, revision, this.bringOverRefusals, BRING_OVER_TRIES);
    if (plan.kind === 'take') {
      this.takeStudioShow(theirs, revision);
      return Promise.resolve(true);
    }
    const { merged, lost } = plan;
    this.closeStepAt(mine, merged);
    this.setBasis(plan.basis);
    this.refusedWork = false;
    this.behind_studio = this.behind_notice = false;
    if (lost.length > 0) {
      this.lost_changes = withLost(this.lost_changes, lost);
      this.changed_elsewhere = true;
    }
    const differs = !jsonEqual(merged, mine);
    this.sequence = merged;
    this.localOnly = false;
    this.hold = holding(merged.id, true);
    this.keepSelectionIn(merged);
    if (differs) documentChanged();
    // Nothing of the page's is left beside the studio's show: there is nothing to send.
    if (plan.nothingLeft) {
      this.keepAsSent();
      return Promise.resolve(true);
    }
    // The send's text of a big show costs about what taking the show did: it goes in a task of its
    // own, so that the page answers between the two. An edit meanwhile sends the show itself, and
    // another bring-over its own.
    return new Promise<void>((resolve) => setTimeout(resolve, 0)).then(() => (this.sequence === merged ? this.sendNow(true) : true));
  }

  private keepSelectionIn(sequence: Sequence): void {
    const ids = new Set(sequence.segments.map((segment) => segment.id));
    this.selected_segment_ids = this.selected_segment_ids.filter((id) => ids.has(id));
  }

  /** Sends at once unless the user is to be asked first. */
  private send(ask: boolean): Promise<boolean> {
    if (!this.sequence) return Promise.resolve(true);
    // Its change stays in the page: the studio's show, when it comes, takes it over (onReplaced).
    if (this.behind_studio) return Promise.resolve(true);
    if (ask && sendNeedsConsent(this.studioSequenceId, this.hold, this.sequence.id)) {
      return this.askToReplace().then((replace) => (replace ? this.sendNow() : false));
    }
    return this.sendNow();
  }

  /**
   * `broughtOver`: the sequence is the page's work brought over onto the studio's show. A send
   * refused because another window's connection holds the page's origin goes again once under a
   * fresh origin (`retried`); refused again, the page says so.
   */
  private sendNow(broughtOver = false, retried = false): Promise<boolean> {
    const sequence = this.sequence;
    if (!sequence) return Promise.resolve(true);
    this.localOnly = false;
    this.hold = holding(sequence.id);
    this.keepAsSent();
    // A send may move the playhead (a shorter show clamps it): that is this page's own doing too.
    this.ownTransportAt = Date.now();
    const basis = this.basis;
    this.sendsOut++;
    const at = this.sendAt;
    this.sendAt = null;
    return setSequence(showText(sequence), { baseRevision: basis, origin: this.origin, ...(at !== null ? { positionMs: at } : {}) }).then(
      () => {
        this.sendsOut--;
        this.bringOverRefusals = 0;
        this.origin_refused = false;
        return true;
      },
      (error: unknown) => {
        this.sendsOut--;
        if (isOriginTakenRefusal(error)) {
          if (retried) {
            this.origin_refused = true;
            this.refusedWork = true;
            return true;
          }
          this.origin = uuid();
          return this.sequence === sequence ? this.sendNow(broughtOver, true) : true;
        }
        if (!isStaleSendRefusal(error)) reportError('syncToBackend', error);
        // The studio's show changed meanwhile. Its "sequence-replaced" brings that show, and this
        // page's work over onto it; where it came already, the work went with the show brought over.
        else if (this.basis === basis) {
          this.refusedWork = true;
          if (broughtOver) this.bringOverRefusals++;
        }
        return true;
      },
    );
  }

  /** One question for every send that waits on it; a "no" takes the page back to its last send. */
  private askToReplace(): Promise<boolean> {
    this.consent ??= new Promise<boolean>((resolve) => {
      this.answerQuestion = resolve;
      this.replace_question = true;
    }).then((replace) => {
      this.consent = null;
      this.answerQuestion = null;
      this.replace_question = false;
      if (!replace) this.backToLastSent();
      return replace;
    });
    return this.consent;
  }

  private keepAsSent(): void {
    this.lastSent = this.sequence;
    this.revertTo = {
      sequence: this.sequence,
      undo_stack: this.undo_stack,
      redo_stack: this.redo_stack,
      selected_segment_ids: this.selected_segment_ids,
      localOnly: this.localOnly,
    };
  }

  /** A Cancel takes back every change since the last send it asked about: edits, undo steps, a switch. */
  private backToLastSent(): void {
    const last = this.revertTo;
    this.sequence = last.sequence;
    this.undo_stack = last.undo_stack;
    this.redo_stack = last.redo_stack;
    this.selected_segment_ids = last.selected_segment_ids;
    this.localOnly = last.localOnly;
  }

  private resetForNewSequence(): void {
    this.localOnly = false;
    this.following = false;
    this.untouched = false;
    // Another sequence than the studio's revisions were counted for: its first send replaces the show.
    this.setBasis(NO_BASIS);
    this.refusedWork = false;
    this.bringOverRefusals = 0;
    this.resuming = null;
    this.behind_studio = this.behind_notice = false;
    this.lastTransport = null;
    this.selected_marker_id = null;
    this.selected_segment_ids = [];
    this.undo_stack = [];
    this.redo_stack = [];
  }

  /** One undo step, then the edited sequence. */
  private edit(change: (sequence: Sequence) => Sequence): void {
    if (!this.sequence) return;
    this.snapshot();
    this.commit(change(this.sequence));
  }

  private commit(next: Sequence): void {
    this.sequence = next;
    documentChanged();
  }

  /**
   * Pause, stop and seek act on the page's own show: while the studio holds another one, the page's
   * show goes first, with the question Play asks (`undo` runs when the user keeps the other show).
   */
  private async ownTransport(act: () => Promise<null>, undo?: () => void): Promise<null> {
    if (this.studio_plays_other || (this.sequence !== null && this.playsOther())) {
      // A page without a show of its own has nothing to act on; the other show is not its.
      if (!this.sequence || !(await this.syncToBackend())) {
        undo?.();
        return null;
      }
    }
    this.noteOwnTransport();
    return act();
  }

  private noteOwnTransport(): void {
    this.ownTransportAt = Date.now();
    this.transport_elsewhere = null;
  }

  /** A report of the page's own show: tells when someone else paused, stopped or moved it. */
  private noteTransport(payload: SequenceStatePayload): void {
    if (!this.sequence || typeof payload.position_ms !== 'number' || !payload.state) return;
    const next: TransportSeen = { state: payload.state, position_ms: payload.position_ms, at: Date.now() };
    if (typeof payload.clock_ms === 'number') next.clock = payload.clock_ms;
    const change = transportChangedElsewhere(this.lastTransport, next, this.ownTransportAt, {
      duration_ms: typeof payload.duration_ms === 'number' ? payload.duration_ms : this.sequence.duration_ms,
      loop_active: payload.loop_active ?? this.sequence.loop_active,
      loop_crossfade_ms: this.sequence.loop_crossfade_ms,
    });
    this.lastTransport = next;
    if (change) this.transport_elsewhere = change;
  }
}

export const sequencer = new SequencerStore();
