// The layout store: the canvas placements the LED preview edits, and the fixture positions and the
// preview flag that are carried through project load and save. A drag sends one position per step
// and applies the routing once, 150 ms after the last step.
import { applyDeviceConfig, getCanvasConfig, setCanvasConfig, setCanvasFixturePosition } from '../bridge/commands';
import { reportError } from '../bridge/report';
import { documentChanged } from './document-changes';
import type { CanvasConfig, LedLayout } from '../model/project-document';

export const APPLY_DELAY_MS = 150;

const isCanvas = (value: unknown): value is CanvasConfig =>
  value !== null && typeof value === 'object' && typeof (value as CanvasConfig).platzierungen === 'object' && (value as CanvasConfig).platzierungen !== null;

export class LayoutStore {
  fixture_positionen = $state.raw<Record<string, { x: number; y: number }>>({});
  vorschau_sichtbar = $state(true);
  canvas = $state.raw<CanvasConfig | null>(null);

  private applyTimer: ReturnType<typeof setTimeout> | null = null;

  ensureCanvas(breite = 100, hoehe = 100, polsterung = 0): Promise<void> {
    if (this.canvas) return Promise.resolve();
    this.canvas = { breite, hoehe, polsterung, platzierungen: {} };
    return setCanvasConfig(breite, hoehe, polsterung).then(
      () => {},
      (error: unknown) => reportError('layout.ensureCanvas', error),
    );
  }

  async placeFixtureOnCanvas(id: string, x: number, y: number, rotation?: number | null): Promise<void> {
    if (!this.canvas) await this.ensureCanvas();
    const canvas = this.canvas!;
    const turn = rotation ?? canvas.platzierungen[id]?.rotation ?? 0;
    this.canvas = { ...canvas, platzierungen: { ...canvas.platzierungen, [id]: { x, y, rotation: turn } } };
    this.scheduleApply();
    documentChanged();
    await setCanvasFixturePosition(id, x, y, turn).catch((error: unknown) => reportError('layout.placeFixtureOnCanvas', error));
  }

  flushCanvasConfig(): Promise<void> {
    this.cancelApply();
    return this.apply();
  }

  async rotateFixtureOnCanvas(id: string): Promise<void> {
    const placed = this.canvas?.platzierungen[id];
    if (!placed) return;
    await this.placeFixtureOnCanvas(id, placed.x, placed.y, (placed.rotation + 90) % 360);
    await this.flushCanvasConfig();
  }

  /**
   * Takes the canvas the back end holds, as after a reload of the page: without it the preview would
   * place every fixture anew and overwrite the layout.
   */
  async syncFromBackend(): Promise<void> {
    try {
      const canvas = await getCanvasConfig();
      if (isCanvas(canvas)) this.canvas = canvas;
    } catch (error) {
      reportError('layout.syncFromBackend', error);
    }
  }

  /** Empty positions and no canvas, locally only. */
  reset(): void {
    this.cancelApply();
    this.fixture_positionen = {};
    this.canvas = null;
  }

  /** Takes a loaded document's layout; without one the layout resets and the preview shows. */
  restore(layout: Partial<LedLayout> | null | undefined): void {
    if (!layout) {
      this.reset();
      this.vorschau_sichtbar = true;
      return;
    }
    this.fixture_positionen = layout.fixture_positionen ?? {};
    this.vorschau_sichtbar = layout.vorschau_sichtbar ?? true;
    this.canvas = layout.canvas ?? null;
  }

  snapshot(): LedLayout {
    return { fixture_positionen: this.fixture_positionen, vorschau_sichtbar: this.vorschau_sichtbar, canvas: this.canvas };
  }

  private scheduleApply(): void {
    this.cancelApply();
    this.applyTimer = setTimeout(() => {
      this.applyTimer = null;
      void this.apply();
    }, APPLY_DELAY_MS);
  }

  private cancelApply(): void {
    if (this.applyTimer !== null) clearTimeout(this.applyTimer);
    this.applyTimer = null;
  }

  private apply(): Promise<void> {
    return applyDeviceConfig().then(
      () => {},
      (error: unknown) => reportError('layout.apply', error),
    );
  }
}

export const layout = new LayoutStore();
