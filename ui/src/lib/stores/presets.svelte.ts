// The presets store: the preset list in the UI's form (slots and sequence parsed from their stored
// texts). Every change reloads the whole list.
import { deletePreset, loadPresets, savePreset, updatePreset } from '../bridge/commands';
import { reportError } from '../bridge/report';
import { documentChanged } from './document-changes';
import type { SlotSnapshot } from '../model/effect-definitions';
import { presetFromStored, presetToStored, type Preset, type StoredPreset } from '../model/project-document';
import type { Sequence } from '../model/sequence-edits';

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
