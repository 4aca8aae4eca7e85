// The project document and the records it carries (the canvas layout, the presets in their stored
// and their working form), and the pure parts of the project store: assembling the document,
// checking a loaded one before anything is distributed, the frame rate kept in web storage, names
// from file paths, the recent list and the window title.
import { readText, type KeyValueStorage } from '../storage';
import type { SlotSnapshot } from './effect-definitions';
import { parseSequenceText, type Sequence } from './sequence-edits';

export const STUDIO_VERSION = '0.1.0';
export const PROJECT_EXTENSION = 'lumavant';
export const DEFAULT_PROJECT_NAME = 'Neues Projekt';
export const TARGET_FPS_KEY = 'lumavant-target-fps';
export const RECENT_LIMIT = 10;

export interface Placement {
  x: number;
  y: number;
  rotation: number;
}
export interface CanvasConfig {
  breite: number;
  hoehe: number;
  polsterung: number;
  platzierungen: Record<string, Placement>;
}
export interface LedLayout {
  fixture_positionen: Record<string, { x: number; y: number }>;
  vorschau_sichtbar: boolean;
  canvas: CanvasConfig | null;
}

export interface StoredPreset {
  id: string;
  name: string;
  description: string;
  slots_json: string;
  color: string;
  created_at: string;
  updated_at: string;
  sequence_json: string | null;
}
export interface Preset {
  id: string;
  name: string;
  description: string;
  slots: SlotSnapshot[];
  color: string;
  created_at: string;
  updated_at: string;
  sequence: Sequence | null;
}

export function presetFromStored(stored: StoredPreset): Preset {
  let slots: SlotSnapshot[] = [];
  try {
    const parsed = JSON.parse(stored.slots_json) as unknown;
    if (Array.isArray(parsed)) slots = parsed as SlotSnapshot[];
  } catch {
    // A slot text that does not read gives no slots.
  }
  return {
    id: stored.id,
    name: stored.name,
    description: stored.description ?? '',
    slots,
    color: stored.color,
    created_at: stored.created_at,
    updated_at: stored.updated_at,
    sequence: parseSequenceText(stored.sequence_json),
  };
}

export function presetToStored(preset: Preset): StoredPreset {
  return {
    id: preset.id,
    name: preset.name,
    description: preset.description,
    slots_json: JSON.stringify(preset.slots),
    color: preset.color,
    created_at: preset.created_at,
    updated_at: preset.updated_at,
    sequence_json: preset.sequence ? JSON.stringify(preset.sequence) : null,
  };
}

export interface DocumentSlot {
  slot_id: string;
  effect_id: string;
  target_fixture_ids: string[] | null;
  parameter_values: Record<string, unknown>;
}
export interface AudioSettings {
  device: string | null;
  gain: number;
  agc: boolean;
}
export interface ProjectDocument {
  format_version: number;
  metadata: { name: string; created_at: string; saved_at: string; studio_version: string };
  devices: unknown[];
  sequences: Sequence[];
  active_sequence_id: string | null;
  effect: {
    active_effect_id: string | null;
    parameter: Record<string, unknown>;
    active_slots: DocumentSlot[];
    [key: string]: unknown;
  };
  ui_state: { zoom_level: number; scroll_offset: number; selected_segment_ids: string[]; selected_segment_id?: string | null };
  led_layout?: Partial<LedLayout> | null;
  voreinstellungen?: StoredPreset[];
  target_fps?: number;
  audio_settings?: Partial<AudioSettings> | null;
  [key: string]: unknown;
}

/** What assembling takes, read from the stores at the moment of the call. */
export interface DocumentParts {
  name: string;
  created_at: string | null;
  now: string;
  devices: unknown[];
  sequence: Sequence | null; // already sanitised
  active_effect_id: string | null;
  active_slots: DocumentSlot[];
  zoom_level: number;
  scroll_offset: number;
  selected_segment_ids: string[];
  led_layout: LedLayout;
  presets: StoredPreset[];
  target_fps: number;
  audio: AudioSettings;
}

export function assembleDocument(parts: DocumentParts): ProjectDocument {
  return {
    format_version: 1,
    metadata: { name: parts.name, created_at: parts.created_at ?? parts.now, saved_at: parts.now, studio_version: STUDIO_VERSION },
    devices: parts.devices,
    sequences: parts.sequence ? [parts.sequence] : [],
    active_sequence_id: parts.sequence ? parts.sequence.id : null,
    effect: { active_effect_id: parts.active_effect_id, parameter: {}, active_slots: parts.active_slots },
    ui_state: { zoom_level: parts.zoom_level, scroll_offset: parts.scroll_offset, selected_segment_ids: [...parts.selected_segment_ids] },
    led_layout: parts.led_layout,
    voreinstellungen: parts.presets,
    target_fps: parts.target_fps,
    audio_settings: parts.audio,
  };
}

/** The integer stored under "lumavant-target-fps" when it lies in 1..240, else 60. */
export function storedTargetFps(storage: KeyValueStorage | null): number {
  const text = readText(storage, TARGET_FPS_KEY);
  if (text === null || !/^\s*-?\d+\s*$/.test(text)) return 60;
  const value = Number.parseInt(text, 10);
  return value >= 1 && value <= 240 ? value : 60;
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value);

/**
 * Checks the parts the distribution reads, before it starts, so that a refused document changes
 * nothing. Answers the failure text, or null for a document that can be distributed.
 */
export function documentFault(value: unknown): string | null {
  if (!isObject(value)) return 'the project is not an object';
  if (!isObject(value.metadata)) return 'the project has no metadata';
  if (!Array.isArray(value.sequences)) return 'the project has no sequence list';
  if (!isObject(value.ui_state)) return 'the project has no ui_state';
  if (!isObject(value.effect)) return 'the project has no effect part';
  if (value.devices !== undefined && !Array.isArray(value.devices)) return 'the project devices are not a list';
  return null;
}

/** The sequence to load: the one named by `active_sequence_id` when found, else the first, else none. */
export function activeSequenceOf(document: ProjectDocument): Sequence | null {
  const list = document.sequences;
  if (list.length === 0) return null;
  const id = document.active_sequence_id;
  return (id ? list.find((sequence) => sequence?.id === id) : undefined) ?? list[0] ?? null;
}

export function selectedIdsOf(uiState: ProjectDocument['ui_state']): string[] {
  if (Array.isArray(uiState.selected_segment_ids) && uiState.selected_segment_ids.length > 0) return [...uiState.selected_segment_ids];
  return typeof uiState.selected_segment_id === 'string' && uiState.selected_segment_id !== '' ? [uiState.selected_segment_id] : [];
}

/** The file's name without directory (either separator) and without ".lumavant" in any case; null when nothing is left. */
export function projectNameFromPath(path: string): string | null {
  const file = path.split(/[\\/]/).pop() ?? '';
  const name = file.toLowerCase().endsWith(`.${PROJECT_EXTENSION}`) ? file.slice(0, -(PROJECT_EXTENSION.length + 1)) : file;
  return name === '' ? null : name;
}

/** The folder of a file path with its closing "/" or "\", or "" for none or a bare name. */
export function folderOf(filePath: string | null): string {
  return filePath ? filePath.slice(0, Math.max(filePath.lastIndexOf('/'), filePath.lastIndexOf('\\')) + 1) : '';
}

/**
 * The default path of Save As: the project's name beside its file when it has one, else the name
 * alone (the window's save dialog starts that in the home folder).
 */
export function saveAsDefaultPath(name: string, filePath: string | null): string {
  return `${folderOf(filePath)}${name}.${PROJECT_EXTENSION}`;
}

export interface RecentProject {
  path: string;
  name: string;
  timestamp: string;
}

export function withRecent(list: RecentProject[], path: string, name: string, now: string): RecentProject[] {
  return [{ path, name, timestamp: now }, ...list.filter((entry) => entry.path !== path)].slice(0, RECENT_LIMIT);
}

export function readRecentList(value: unknown): RecentProject[] {
  if (!Array.isArray(value)) return [];
  return value.filter(
    (entry): entry is RecentProject => isObject(entry) && typeof entry.path === 'string' && typeof entry.name === 'string',
  );
}

/**
 * What a tab keeps of its project over a reload (in its session storage): the studio start it
 * talked to, the project's name, file and times, whether it had unsaved changes, and the sequence
 * the render loop holds, which the back end cannot hand back.
 */
export interface ReloadRecord {
  studio: string;
  name: string;
  file_path: string | null;
  saved_at: string | null;
  created_at: string | null;
  has_changes: boolean;
  sequence: Sequence | null;
  /** The sequence never went to the back end (absent in older records: it did). */
  sequence_local: boolean;
  /**
   * The studio's revision the sequence was made from, whether it held changes the studio had not
   * confirmed, and then the copy at that revision they were made on (absent in older records:
   * no revision known, nothing unsent).
   */
  sequence_basis: number | null;
  sequence_unsent: boolean;
  sequence_base: Sequence | null;
  /** The page's own show, kept aside while it showed the studio's (absent in older records: none). */
  sequence_kept: Sequence | null;
  /** The page held nothing of its own and followed the studio's show (absent in older records: it did not). */
  sequence_follows: boolean;
  zoom_level: number;
  scroll_offset: number;
  selected_segment_ids: string[];
}

export const RELOAD_RECORD_KEY = 'lumavant-project-reload';

/** The record when it is one and belongs to `studio`, else null. */
export function readReloadRecord(value: unknown, studio: string | null): ReloadRecord | null {
  if (!isObject(value) || studio === null || value.studio !== studio || typeof value.name !== 'string') return null;
  const text = (key: string) => (typeof value[key] === 'string' ? (value[key] as string) : null);
  const number = (key: string, fallback: number) => (typeof value[key] === 'number' && Number.isFinite(value[key]) ? (value[key] as number) : fallback);
  return {
    studio,
    name: value.name,
    file_path: text('file_path'),
    saved_at: text('saved_at'),
    created_at: text('created_at'),
    has_changes: value.has_changes === true,
    sequence: isObject(value.sequence) && Array.isArray(value.sequence.segments) ? (value.sequence as unknown as Sequence) : null,
    sequence_local: value.sequence_local === true,
    sequence_basis: typeof value.sequence_basis === 'number' && Number.isSafeInteger(value.sequence_basis) ? value.sequence_basis : null,
    sequence_unsent: value.sequence_unsent === true,
    sequence_base: isObject(value.sequence_base) && Array.isArray(value.sequence_base.segments) ? (value.sequence_base as unknown as Sequence) : null,
    sequence_kept: isObject(value.sequence_kept) && Array.isArray(value.sequence_kept.segments) ? (value.sequence_kept as unknown as Sequence) : null,
    sequence_follows: value.sequence_follows === true,
    zoom_level: number('zoom_level', 0.05),
    scroll_offset: number('scroll_offset', 0),
    selected_segment_ids: Array.isArray(value.selected_segment_ids) ? value.selected_segment_ids.filter((id): id is string => typeof id === 'string') : [],
  };
}

export function windowTitle(name: string, hasChanges: boolean): string {
  return `${name === '' ? DEFAULT_PROJECT_NAME : name}${hasChanges ? ' *' : ''} — Lumavant Studio`;
}

/**
 * Whether a page shows a project the studio does not hold: the render loop reports a loaded
 * sequence (`studioSequenceId`) the page neither opened nor sent (`own`: its sequence's id and
 * whether it ever went out). Such a page joined a studio whose show another window holds; its
 * document is its own empty default, not the show.
 */
export function joinedShowElsewhere(studioSequenceId: unknown, own: { id: string | null; sent: boolean }): boolean | null {
  if (typeof studioSequenceId !== 'string' || studioSequenceId === '') return null;
  return !(own.sent && own.id === studioSequenceId);
}

/** The window title of a page that joined a studio whose show it does not know. */
export const JOINED_WINDOW_TITLE = 'Lumavant Studio';
