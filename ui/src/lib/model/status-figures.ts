// The figures of the toolbar and the status bar, and the rules of the frame-rate choice: kept out
// of the components so that the thresholds and texts are checked without a page.
import { readWhole } from './number-fields';
import { storedTargetFps, TARGET_FPS_KEY } from './project-document';
import { writeItem, type KeyValueStorage } from '../storage';

export type Tone = 'erfolg' | 'warnung' | 'fehler';

/** Success at 90 % of the target or more, warning from 60 %, else error. */
export function rateTone(fps: number, target: number): Tone {
  if (fps >= 0.9 * target) return 'erfolg';
  if (fps >= 0.6 * target) return 'warnung';
  return 'fehler';
}

/** "1 Device" (English in both languages), else the count and the table's word for devices. */
export function deviceCountText(count: number, devicesWord: string): string {
  return count === 1 ? '1 Device' : `${count} ${devicesWord}`;
}

/**
 * The LEDs of the last preview frame, else the sum over the fixtures. Without a fixture there is no
 * LED, whatever the preview frame holds: the engine still renders a default strip then.
 */
export const ledCountShown = (previewLedCount: number, totalLedCount: number) =>
  totalLedCount === 0 ? 0 : previewLedCount !== 0 ? previewLedCount : totalLedCount;

/**
 * The LED count that follows the fixtures: the last preview frame counts only when it came after
 * the last change of the device list (`framesAtDevicesChange`: the frames received by then).
 * Frames stop while no view shows the preview, so the last one can describe fixtures that are long
 * gone; until a newer one comes, the fixtures' own sum stands.
 */
export const ledCountFollowingFixtures = (previewLedCount: number, framesReceived: number, framesAtDevicesChange: number, totalLedCount: number) =>
  ledCountShown(framesReceived > framesAtDevicesChange ? previewLedCount : 0, totalLedCount);

export const percent = (value: number) => `${Math.round(value * 100)}%`;

export type Activity = { kind: 'scriptError'; message: string } | { kind: 'effect'; name: string } | { kind: 'running' } | { kind: 'ready' };

/** A script error the render loop keeps reporting comes first: without it the bar looks fine. */
export function activityOf(
  activeEffectId: string | null,
  available: readonly { id: string; name: string }[],
  playbackState: string,
  scriptError: string | null = null,
): Activity {
  if (scriptError !== null) return { kind: 'scriptError', message: scriptError };
  if (activeEffectId) {
    return { kind: 'effect', name: available.find((effect) => effect.id === activeEffectId)?.name ?? 'Active' };
  }
  return playbackState === 'Running' ? { kind: 'running' } : { kind: 'ready' };
}

/**
 * How long the bar keeps a script error after the last "script-error" event. The render loop
 * reports a failing script in every frame, so a quiet while means the script stopped failing.
 */
export const SCRIPT_ERROR_HOLD_MS = 3000;

/** The newest "script-error" message while the render loop keeps reporting one. */
export class ScriptErrorWatch {
  private last: { message: string; at: number } | null = null;

  note(payload: unknown, now: number): void {
    const message = (payload as { message?: unknown } | null)?.message;
    if (typeof message === 'string') this.last = { message, at: now };
  }

  /** The message, or null once SCRIPT_ERROR_HOLD_MS passed without a report. */
  current(now: number): string | null {
    if (this.last && now - this.last.at < SCRIPT_ERROR_HOLD_MS) return this.last.message;
    this.last = null;
    return null;
  }

  clear(): void {
    this.last = null;
  }
}

/** The height in pixels of one level bar of the microphone button. */
export const levelBarHeight = (level: number) => Math.max(1, level * 10);

/**
 * Frames further apart than this (fewer than ten a second) are a still page showing single
 * changes, not slow drawing.
 */
export const STILL_GAP_MS = 100;

/**
 * Counts drawn frames; once the page has drawn for at least a second since the window opened,
 * `tick` answers the rate of that window and opens the next one. Only an addition and a comparison
 * per frame. The page draws on demand: a frame more than STILL_GAP_MS after the one before follows
 * stillness and is not counted, so a page that shows one change now and then keeps the rate it
 * drew at when it last moved.
 */
export class FrameCounter {
  private count = 0;
  private drawing = 0;
  constructor(private last: number) {}

  tick(now: number): number | null {
    const gap = now - this.last;
    this.last = now;
    if (gap > STILL_GAP_MS) return null;
    this.count += 1;
    this.drawing += gap;
    if (this.drawing < 1000) return null;
    const rate = Math.round((this.count * 1000) / this.drawing);
    this.count = 0;
    this.drawing = 0;
    return rate;
  }
}

/** The rate the settings offer by hand. */
export const FPS_FIELD_RANGE = { min: 1, max: 60 };
export const FPS_PRESETS = [30, 44, 60] as const;

/** The stored rate when it is not the default 60 (what is re-sent at start and on opening). */
export function storedRateToSend(storage: KeyValueStorage | null): number | null {
  const fps = storedTargetFps(storage);
  return fps === 60 ? null : fps;
}

/** A typed rate: a whole number 1..60, else null (the field then shows its value again). */
export const readFpsField = (text: string) => readWhole(text, FPS_FIELD_RANGE);

export interface FpsChoiceDeps {
  storage: KeyValueStorage | null;
  send(fps: number): Promise<unknown>;
  /** The rate is the document's `target_fps`: a new one marks the project changed. */
  changed(): void;
  reportError(source: string, error: unknown): void;
}

/** A rate chosen in the settings: stored, marked as a change when it is new, and sent. */
export async function chooseTargetFps(fps: number, deps: FpsChoiceDeps): Promise<void> {
  if (!Number.isInteger(fps) || fps < FPS_FIELD_RANGE.min || fps > FPS_FIELD_RANGE.max) return;
  const previous = storedTargetFps(deps.storage);
  writeItem(deps.storage, TARGET_FPS_KEY, String(fps));
  if (fps !== previous) deps.changed();
  try {
    await deps.send(fps);
  } catch (error) {
    deps.reportError('set_target_fps', error);
  }
}
