// The script-library store: the saved scripts and the one open in the editor. Every change reloads
// the whole list.
import { deleteScriptFromLibrary, loadScriptLibrary, saveScriptToLibrary, updateScriptInLibrary } from '../bridge/commands';
import { reportError } from '../bridge/report';
import type { SavedScript } from '../model/saved-script';

export class ScriptLibraryStore {
  scripts = $state.raw<SavedScript[]>([]);
  active_script_id = $state<string | null>(null);

  get active_script(): SavedScript | null {
    return this.scripts.find((script) => script.id === this.active_script_id) ?? null;
  }

  async load(): Promise<void> {
    try {
      const list = await loadScriptLibrary<unknown>();
      this.scripts = Array.isArray(list) ? (list as SavedScript[]) : [];
    } catch (error) {
      reportError('scriptLibrary.load', error);
    }
  }

  /** Adds the script to the library; it becomes the active script. */
  async save(name: string, description: string, source: string, parameters: SavedScript['parameter']): Promise<string> {
    const id = await saveScriptToLibrary(name, description, source, JSON.stringify(parameters));
    this.active_script_id = id;
    await this.load();
    return id;
  }

  async update(id: string, name: string, description: string, source: string, parameters: SavedScript['parameter']): Promise<void> {
    await updateScriptInLibrary(id, name, description, source, JSON.stringify(parameters));
    await this.load();
  }

  async delete(id: string): Promise<void> {
    await deleteScriptFromLibrary(id);
    if (this.active_script_id === id) this.active_script_id = null;
    await this.load();
  }
}

export const scriptLibrary = new ScriptLibraryStore();
