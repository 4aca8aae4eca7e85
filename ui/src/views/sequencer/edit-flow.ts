// The sequencer view's traffic rules, kept apart from the component so they run on fake timers:
// edits are applied to the store at once, grouped into one undo step within 250 ms and sent as a
// whole sequence 150 ms after the last one; the hover preview is sent at most every 40 ms.
import { applyEdit, type TimelineEdit } from '../../lib/model/timeline/edits';
import type { Sequence } from '../../lib/model/sequence-edits';

export const SYNC_DELAY_MS = 150;
export const UNDO_GROUP_MS = 250;
export const HOVER_INTERVAL_MS = 40;

export interface Timers {
  set: (fn: () => void, ms: number) => unknown;
  clear: (handle: unknown) => void;
}
export const browserTimers: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export interface EditStore {
  sequence: Sequence | null;
  beginDragSnapshot(): void;
  endDragSnapshot(): void;
  /** Sends the whole sequence (the store may ask first); what it answers is not the flow's concern. */
  syncToBackend(): Promise<unknown>;
}

export class EditFlow {
  private syncTimer: unknown = null;
  private groupTimer: unknown = null;

  constructor(
    private readonly store: EditStore,
    private readonly changed: () => void = () => {},
    private readonly timers: Timers = browserTimers,
  ) {}

  get syncPending(): boolean {
    return this.syncTimer !== null;
  }

  edit(edit: TimelineEdit): void {
    const sequence = this.store.sequence;
    if (!sequence) return;
    if (this.groupTimer === null) this.store.beginDragSnapshot();
    else this.timers.clear(this.groupTimer);
    this.groupTimer = this.timers.set(() => {
      this.groupTimer = null;
      this.store.endDragSnapshot();
    }, UNDO_GROUP_MS);
    this.store.sequence = applyEdit(sequence, edit);
    this.changed();
    this.scheduleSync();
  }

  /**
   * Runs a store operation that may edit the sequence itself (toolbar, paste key, soundtrack):
   * when it changed the sequence it goes out with the same 150-ms send as a timeline edit, so the
   * show that plays never lags behind the one drawn and saved. The store replaces the sequence on
   * every change, so a new value is the sign of an edit; an operation that answers a promise is
   * looked at once it settles.
   */
  storeEdit(operation: () => unknown): Promise<void> {
    const before = this.store.sequence;
    const settled = () => {
      if (this.store.sequence !== before && this.store.sequence !== null) this.scheduleSync();
    };
    const result = operation();
    if (result instanceof Promise) return result.finally(settled).then(() => {});
    settled();
    return Promise.resolve();
  }

  /** (Re)starts the 150-ms timer that sends the whole sequence. */
  scheduleSync(): void {
    if (this.syncTimer !== null) this.timers.clear(this.syncTimer);
    this.syncTimer = this.timers.set(() => {
      this.syncTimer = null;
      void this.store.syncToBackend();
    }, SYNC_DELAY_MS);
  }

  /** Cancels the timer; the caller sends (or has the store send) the sequence itself. */
  cancelSync(): void {
    if (this.syncTimer !== null) this.timers.clear(this.syncTimer);
    this.syncTimer = null;
  }

  /** Sends a pending sync now; nothing when none is pending. */
  flush(): Promise<void> {
    if (this.syncTimer === null) return Promise.resolve();
    this.cancelSync();
    return this.store.syncToBackend().then(() => {});
  }

  /** Ends an open undo group and sends what is still pending, so no edit is left behind. */
  close(): Promise<void> {
    if (this.groupTimer !== null) {
      this.timers.clear(this.groupTimer);
      this.groupTimer = null;
      this.store.endDragSnapshot();
    }
    return this.flush();
  }
}

/** Sends the wanted preview time at most every 40 ms, with one trailing send that recomputes it. */
export class HoverPreview {
  private lastSent: number | null = null;
  private lastSentAt = -Infinity;
  private trailing: unknown = null;

  constructor(
    private readonly send: (ms: number | null) => void,
    private readonly wanted: () => number | null,
    private readonly now: () => number = () => performance.now(),
    private readonly timers: Timers = browserTimers,
  ) {}

  update(): void {
    const value = this.wanted();
    if (value === null) {
      this.dropTrailing();
      this.sendIfChanged(null);
      return;
    }
    const since = this.now() - this.lastSentAt;
    if (since >= HOVER_INTERVAL_MS) {
      this.dropTrailing();
      this.sendIfChanged(value);
    } else if (this.trailing === null) {
      this.trailing = this.timers.set(() => {
        this.trailing = null;
        this.update();
      }, HOVER_INTERVAL_MS - since);
    }
  }

  /** The view closes: null goes out whatever was sent before. */
  close(): void {
    this.dropTrailing();
    this.lastSent = null;
    this.lastSentAt = this.now();
    this.send(null);
  }

  private sendIfChanged(value: number | null): void {
    if (value === this.lastSent) return;
    this.lastSent = value;
    this.lastSentAt = this.now();
    this.send(value);
  }

  private dropTrailing(): void {
    if (this.trailing !== null) this.timers.clear(this.trailing);
    this.trailing = null;
  }
}
