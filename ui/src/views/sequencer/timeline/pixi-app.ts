// How the sequencer's WebGL canvases (the timeline and the keyframe editor) start PixiJS and draw:
// on demand, at most one frame per animation frame, never on a ticker.
import type { Application } from 'pixi.js';
import { drawnFrames } from '../../../lib/drawn-frames';
import { mergeTheme, type TimelineTheme } from '../../../lib/model/timeline/theme';

export type Pixi = typeof import('pixi.js');

/**
 * Whether the page was opened to have its canvases read back (`?readable-canvas`, for the browser
 * tests' colour probes). Keeping every drawn frame costs a copy per frame, so users never get it.
 */
export function keepsDrawnFrames(search: string): boolean {
  return new URLSearchParams(search).has('readable-canvas');
}

/**
 * Starts a renderer sized to `container`, at the device pixel ratio, with anti-aliasing and
 * automatic density. Answers null when `gone()` tells that the owner was destroyed meanwhile.
 */
export async function startPixi(container: HTMLElement, background: string, gone: () => boolean): Promise<{ pixi: Pixi; app: Application } | null> {
  const pixi = await import('pixi.js');
  // Shader and uniform code without eval: the page's policy allows no eval.
  await import('pixi.js/unsafe-eval');
  if (gone()) return null;
  // PixiJS's own system ticker (its scheduler of clean-ups, its pointer-over checks) would ask for
  // every animation frame for as long as a renderer lives, so a still page kept drawing: it stays
  // stopped, and each frame drawn here runs it once (`drawNow`).
  pixi.Ticker.system.autoStart = false;
  pixi.Ticker.system.stop();
  const app = new pixi.Application();
  await app.init({
    preference: 'webgl',
    antialias: true,
    autoDensity: true,
    resolution: globalThis.devicePixelRatio || 1,
    width: Math.max(1, container.clientWidth),
    height: Math.max(1, container.clientHeight),
    background,
    autoStart: false,
    preserveDrawingBuffer: keepsDrawnFrames(globalThis.location?.search ?? ''),
    sharedTicker: false,
  });
  if (gone()) {
    app.destroy(true, { children: true });
    return null;
  }
  app.ticker?.stop();
  app.canvas.style.display = 'block';
  return { pixi, app };
}

/** Draws through `draw` at most once per animation frame, or at once. */
export class FramePacer {
  private frame = 0;
  constructor(private readonly draw: () => void) {}

  request(): void {
    if (this.frame) return;
    drawnFrames.mark();
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.draw();
    });
  }

  now(): void {
    this.cancel();
    this.draw();
  }

  cancel(): void {
    if (this.frame) cancelAnimationFrame(this.frame);
    this.frame = 0;
  }
}

/**
 * What the timeline's stage and the keyframe panel share: the theme, the renderer's start, and
 * frames drawn on demand (`requestFrame`) or at once (`drawNow`), each timed for `onFrame`.
 */
export abstract class PixiSurface {
  protected pixi: Pixi | null = null;
  protected app: Application | null = null;
  protected theme: TimelineTheme;
  protected destroyed = false;
  private readonly frames = new FramePacer(() => this.drawNow());

  /** Called after each drawn frame with its time in ms (for the bench). */
  onFrame: ((ms: number) => void) | null = null;

  constructor(theme?: Partial<TimelineTheme> | null) {
    this.theme = mergeTheme(theme);
  }

  get canvas(): HTMLCanvasElement | null {
    return this.app?.canvas ?? null;
  }
  get mounted(): boolean {
    return this.app !== null;
  }

  /** Starts the renderer in `container` (not yet appended); null when destroyed meanwhile. */
  protected async start(container: HTMLElement): Promise<{ pixi: Pixi; app: Application } | null> {
    const started = await startPixi(container, this.theme.background, () => this.destroyed);
    if (started) {
      this.pixi = started.pixi;
      this.app = started.app;
    }
    return started;
  }

  protected requestFrame(): void {
    if (this.app) this.frames.request();
  }

  protected drawNow(): void {
    this.frames.cancel();
    if (!this.app) return;
    const started = performance.now();
    this.app.render();
    this.pixi?.Ticker.system.update();
    this.onFrame?.(performance.now() - started);
  }

  /** Stops drawing for good; the subclass destroys its renderer. */
  protected stopDrawing(): void {
    this.destroyed = true;
    this.frames.cancel();
  }
}
