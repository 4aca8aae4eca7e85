// The presets store: the preset list in the UI's form (slots and sequence parsed from their stored
// texts). Every change reloads the whole list.
import { deletePreset, loadPresets, savePreset, updatePreset } from '../bridge/commands';
import { reportError } from '../bridge/report';
import { documentChanged } from './document-changes';
import type { SlotSnapshot } from './effect-definitions';
import { parseSequenceText, type Sequence } from './sequence-edits';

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

/** The stored list out of what `load_presets` answers: a list, or {voreinstellungen: list}. */
function storedList(answer: unknown): StoredPreset[] {
  if (Array.isArray(answer)) return answer as StoredPreset[];
  if (answer && typeof answer === 'object' && Array.isArray((answer as { voreinstellungen?: unknown }).voreinstellungen)) {
    return (answer as { voreinstellungen: StoredPreset[] }).voreinstellungen;
  }
  return [];
}

export class PresetsStore {
  presets = $state.raw<Preset[]>([]);

  async load(): Promise<void> {
    try {
      this.presets = storedList(await loadPresets()).map(presetFromStored);
    } catch (error) {
      reportError('presets.load', error);
    }
  }

  async save(name: string, description: string, slots: SlotSnapshot[], color: string, sequence: Sequence | null): Promise<unknown> {
    const answer = await savePreset(name, description, JSON.stringify(slots), color, sequence ? JSON.stringify(sequence) : null);
    await this.changed();
    return answer;
  }

  async update(id: string, name: string, description: string, slots: SlotSnapshot[], color: string, sequence: Sequence | null): Promise<void> {
    await updatePreset(id, name, description, JSON.stringify(slots), color, sequence ? JSON.stringify(sequence) : null);
    await this.changed();
  }

  async delete(id: string): Promise<void> {
    await deletePreset(id);
    await this.changed();
  }

  /** The list in the stored form, as the project document keeps it. */
  storedForm(): StoredPreset[] {
    return this.presets.map(presetToStored);
  }

  clearLocal(): void {
    this.presets = [];
  }

  private async changed(): Promise<void> {
    documentChanged();
    await this.load();
  }
}

export const presets = new PresetsStore();
