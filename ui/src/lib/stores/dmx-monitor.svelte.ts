// The DMX monitor store: which universe output the monitor watches, the newest values the back end
// reported for it, and how the view shows them. It outlives the view, so the index, the number of
// outputs and the modes are still there when the user comes back; the values are not.
//
// While subscribed, the back end sends "dmx-monitor" every fourth rendered frame; only the newest
// payload is kept and processed once per display frame. Stepping to another output clears the shown
// universe until an event for the new index arrives; events for another index still update `total`.
// When the outputs go away below the index, the index comes back into range and is sent again.
//
// An LED that channel_align splits across the end of the shown universe carries its last channels in
// the next one. While the view needs them (setNeighbourWanted), the store asks the back end for the
// shown output and the one after it in turn, one event each, and keeps the latter as `neighbour`.
// Failures of set_dmx_monitor are ignored: the view then simply gets no events for that index.
import { setDmxMonitor } from '../bridge/commands';
import { listen } from '../bridge/events';
import type { UnlistenFn } from '../bridge/ipc';
import type { DisplayMode } from '../model/dmx-values';

export type { DisplayMode };
export type ViewMode = 'channels' | '2d';

export interface MonitorUniverse {
  number: number;
  target_address: string;
  dmx_data: number[];
}

export interface DmxMonitorEvent {
  index: number;
  total: number;
  universe: MonitorUniverse | null;
}

/** Display frames: requestAnimationFrame in the page, a fake in tests. */
export interface FrameScheduler {
  request(callback: () => void): number;
  cancel(handle: number): void;
}

const browserFrames: FrameScheduler = {
  request: (callback) => requestAnimationFrame(() => callback()),
  cancel: (handle) => cancelAnimationFrame(handle),
};

export class DmxMonitorStore {
  universe = $state.raw<MonitorUniverse | null>(null);
  index = $state(0);
  total = $state(0);
  view_mode = $state<ViewMode>('channels');
  display_mode = $state<DisplayMode>('decimal');
  /** Raised by one for every processed event. */
  version = $state(0);
  /** The last received output after the shown one (index + 1), while it is wanted. */
  neighbour = $state.raw<MonitorUniverse | null>(null);

  private _unlisten: UnlistenFn | null = null;
  private _active = false;
  private _wantNeighbour = false;
  /** The output the back end was last asked to report. */
  private _watching: number | null = null;
  private _pending: DmxMonitorEvent | null = null;
  private _raf: number | null = null;

  constructor(private readonly frames: FrameScheduler = browserFrames) {}

  subscribe(): void {
    if (this._unlisten) return;
    this.send(this.index);
    this._active = true;
    this._unlisten = listen<DmxMonitorEvent>('dmx-monitor', ({ payload }) => {
      this._pending = payload;
      if (this._raf === null) this._raf = this.frames.request(() => this._flush());
    });
  }

  _flush(): void {
    this._raf = null;
    const payload = this._pending;
    if (!payload) return;
    this._pending = null;
    this.total = wholeNumber(payload.total);
    // The back end reports values that did not change as often as new ones: they keep what is
    // shown, so the view is not drawn again.
    if (payload.index === this.index) {
      if (!sameUniverse(this.universe, payload.universe ?? null)) this.universe = payload.universe ?? null;
    } else if (payload.index === this.index + 1 && this._wantNeighbour) {
      if (!sameUniverse(this.neighbour, payload.universe ?? null)) this.neighbour = payload.universe ?? null;
    }
    // Fewer outputs than the index: back into range, as select does, and told to the back end.
    if (this.index > Math.max(0, this.total - 1)) this.select(this.index);
    else if (this._active && payload.index === this._watching) this.watchNext(payload.index);
    this.version++;
  }

  /** Whether the view needs the next output's values too (an LED split across the universe end). */
  setNeighbourWanted(wanted: boolean): void {
    if (wanted === this._wantNeighbour) return;
    this._wantNeighbour = wanted;
    if (wanted) return;
    this.neighbour = null;
    if (this._active && this._watching !== this.index) this.send(this.index);
  }

  /** After an event of the watched output: the other of the two in turn, while the next is wanted. */
  private watchNext(reported: number): void {
    if (!this._wantNeighbour || this.index + 1 >= this.total) return;
    this.send(reported === this.index ? this.index + 1 : this.index);
  }

  unsubscribe(): void {
    if (this._raf !== null) this.frames.cancel(this._raf);
    this._raf = null;
    this._pending = null;
    this._unlisten?.();
    this._unlisten = null;
    // Values nobody reports any more are not shown as live when the view comes back.
    this.universe = null;
    this.neighbour = null;
    this._wantNeighbour = false;
    if (this._active) {
      this.send(null);
      this._active = false;
    }
  }

  select(i: number): void {
    const chosen = Math.min(Math.max(0, Math.trunc(i) || 0), Math.max(0, this.total - 1));
    if (chosen === this.index) return;
    this.index = chosen;
    this.universe = null;
    this.neighbour = null;
    if (this._active) this.send(chosen);
  }

  next(): void {
    this.select(this.index + 1);
  }

  prev(): void {
    this.select(this.index - 1);
  }

  setViewMode(mode: ViewMode): void {
    this.view_mode = mode;
  }

  setDisplayMode(mode: DisplayMode): void {
    this.display_mode = mode;
  }

  private send(index: number | null): void {
    this._watching = index;
    try {
      setDmxMonitor(index).catch(() => {});
    } catch {
      // No bridge: nothing to tell.
    }
  }
}

function sameUniverse(a: MonitorUniverse | null, b: MonitorUniverse | null): boolean {
  if (a === null || b === null) return a === b;
  if (a.number !== b.number || a.target_address !== b.target_address || a.dmx_data.length !== b.dmx_data.length) return false;
  return a.dmx_data.every((value, i) => value === b.dmx_data[i]);
}

const wholeNumber = (value: unknown) => {
  const n = Math.trunc(Number(value));
  return Number.isFinite(n) && n > 0 ? n : 0;
};

export const dmxMonitor = new DmxMonitorStore();
