// The UI-state store: the active view, panel sizes and visibility, the open dialogs, the ruler mode,
// the master brightness and the preset editor. Thirteen of its fields persist as one JSON object
// under "lumavant-ui-zustand"; every storage access is guarded.
import { setMasterBrightness as sendMasterBrightness } from '../bridge/commands';
import { listen } from '../bridge/events';
import { reportError } from '../bridge/report';
import { browserStorage, readJson, writeItem, type KeyValueStorage } from '../storage';
import { MODES, tabForMode, type BrowserTab, type Mode } from '../model/views';

export const UI_STATE_STORAGE_KEY = 'lumavant-ui-zustand';

export type RulerMode = 'bpm' | 'time';
export type PresetEditorSource = Mode;

/** Clamps of `resizePanel`, in pixels. */
export const PANEL_LIMITS = {
  browser: { field: 'browser_width', min: 160, max: 400 },
  properties: { field: 'properties_width', min: 180, max: 400 },
  timeline: { field: 'timeline_height', min: 120, max: 500 },
  preview: { field: 'preview_height', min: 72, max: 600 },
  sequencer_properties: { field: 'sequencer_properties_width', min: 180, max: 480 },
  keyframe: { field: 'keyframe_height', min: 80, max: 500 },
} as const;
export type Panel = keyof typeof PANEL_LIMITS;
type SizeField = (typeof PANEL_LIMITS)[Panel]['field'];

export const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));
export const clampBrightness = (value: number) => (Number.isFinite(value) ? clamp(value, 0, 1) : 1);

/** The persisted fields, as stored. */
export interface PersistedUiState {
  active_mode: Mode;
  browser_width: number;
  properties_width: number;
  timeline_height: number;
  preview_height: number;
  sequencer_properties_width: number;
  keyframe_height: number;
  browser_visible: boolean;
  properties_visible: boolean;
  timeline_collapsed: boolean;
  ruler_mode: RulerMode;
  hover_preview_enabled: boolean;
  master_brightness: number;
}

export const UI_STATE_DEFAULTS: PersistedUiState = {
  active_mode: 'control',
  browser_width: 220,
  properties_width: 260,
  timeline_height: 240,
  preview_height: 120,
  sequencer_properties_width: 220,
  keyframe_height: 0,
  browser_visible: true,
  properties_visible: true,
  timeline_collapsed: false,
  ruler_mode: 'bpm',
  hover_preview_enabled: true,
  master_brightness: 1,
};

const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

/** The persisted fields of a stored entry over the defaults; what is missing or invalid stays default. */
export function readPersistedUiState(stored: unknown): PersistedUiState {
  const state = { ...UI_STATE_DEFAULTS };
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return state;
  const entry = stored as Record<string, unknown>;
  if (typeof entry.active_mode === 'string' && (MODES as readonly string[]).includes(entry.active_mode)) {
    state.active_mode = entry.active_mode as Mode;
  }
  for (const field of [
    'browser_width',
    'properties_width',
    'timeline_height',
    'preview_height',
    'sequencer_properties_width',
  ] as const) {
    const value = entry[field];
    if (isNumber(value) && value !== 0) state[field] = value;
  }
  if (isNumber(entry.keyframe_height)) state.keyframe_height = entry.keyframe_height;
  for (const field of ['browser_visible', 'properties_visible', 'timeline_collapsed', 'hover_preview_enabled'] as const) {
    if (typeof entry[field] === 'boolean') state[field] = entry[field];
  }
  if (entry.ruler_mode === 'time' || entry.ruler_mode === 'bpm') state.ruler_mode = entry.ruler_mode;
  if (isNumber(entry.master_brightness)) state.master_brightness = clampBrightness(entry.master_brightness);
  return state;
}

export class UiStateStore {
  active_mode = $state<Mode>('control');
  browser_width = $state(220);
  properties_width = $state(260);
  timeline_height = $state(240);
  preview_height = $state(120);
  sequencer_properties_width = $state(220);
  keyframe_height = $state(0);
  browser_visible = $state(true);
  properties_visible = $state(true);
  timeline_collapsed = $state(false);
  browser_tab = $state<BrowserTab>('control');
  settings_open = $state(false);
  info_open = $state(false);
  log_open = $state(false);
  selected_example_code = $state<string | null>(null);
  ruler_mode = $state<RulerMode>('bpm');
  hover_preview_enabled = $state(true);
  master_brightness = $state(1);
  preset_editor_open = $state(false);
  preset_editor_id = $state<string | null>(null);
  preset_editor_source = $state<PresetEditorSource>('control');

  constructor(private readonly storage: KeyValueStorage | null) {
    const loaded = readPersistedUiState(readJson(storage, UI_STATE_STORAGE_KEY));
    Object.assign(this, loaded);
    this.browser_tab = tabForMode(loaded.active_mode);
  }

  /** Follows the back end's "master-brightness" event; call once the bridge is set up. */
  listenToBackend(): () => void {
    return listen<unknown>('master-brightness', ({ payload }) => {
      if (typeof payload === 'number') {
        this.master_brightness = clampBrightness(payload);
        this.save();
      }
    });
  }

  changeMode(mode: Mode): void {
    this.active_mode = mode;
    this.browser_tab = tabForMode(mode);
    this.save();
  }

  resizePanel(panel: Panel, size: number): void {
    const limits = PANEL_LIMITS[panel];
    if (!limits || !Number.isFinite(size)) return;
    this[limits.field as SizeField] = clamp(size, limits.min, limits.max);
    this.save();
  }

  toggleBrowser(): void {
    this.browser_visible = !this.browser_visible;
    this.save();
  }

  toggleProperties(): void {
    this.properties_visible = !this.properties_visible;
    this.save();
  }

  toggleTimeline(): void {
    this.timeline_collapsed = !this.timeline_collapsed;
    this.save();
  }

  toggleRulerMode(): void {
    this.ruler_mode = this.ruler_mode === 'bpm' ? 'time' : 'bpm';
    this.save();
  }

  toggleHoverPreview(): void {
    this.hover_preview_enabled = !this.hover_preview_enabled;
    this.save();
  }

  setMasterBrightness(value: number): Promise<void> {
    this.master_brightness = clampBrightness(value);
    this.save();
    return this.syncMasterBrightness();
  }

  /** Sends the stored brightness; the main layout calls it once when first shown. */
  syncMasterBrightness(): Promise<void> {
    return sendMasterBrightness(this.master_brightness).then(
      () => {},
      (error: unknown) => reportError('set_master_brightness', error),
    );
  }

  loadExample(code: string): void {
    this.selected_example_code = code;
  }

  createPreset(): void {
    this.preset_editor_source = this.active_mode;
    this.preset_editor_id = null;
    this.preset_editor_open = true;
  }

  editPreset(id: string): void {
    this.preset_editor_source = this.active_mode;
    this.preset_editor_id = id;
    this.preset_editor_open = true;
  }

  closePresetEditor(): void {
    this.preset_editor_open = false;
    this.preset_editor_id = null;
  }

  persisted(): PersistedUiState {
    return {
      active_mode: this.active_mode,
      browser_width: this.browser_width,
      properties_width: this.properties_width,
      timeline_height: this.timeline_height,
      preview_height: this.preview_height,
      sequencer_properties_width: this.sequencer_properties_width,
      keyframe_height: this.keyframe_height,
      browser_visible: this.browser_visible,
      properties_visible: this.properties_visible,
      timeline_collapsed: this.timeline_collapsed,
      ruler_mode: this.ruler_mode,
      hover_preview_enabled: this.hover_preview_enabled,
      master_brightness: this.master_brightness,
    };
  }

  private save(): void {
    writeItem(this.storage, UI_STATE_STORAGE_KEY, JSON.stringify(this.persisted()));
  }
}

export const uiState = new UiStateStore(browserStorage());
