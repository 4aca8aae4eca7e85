// Texts of the scripts view that the two shared tables do not carry. Most are German in both
// languages (status texts and labels of the editor); the rest follow the language.
import type { Language } from './language';

const fixed = {
  parameters: 'Parameter',
  errors: 'Fehler ({count})',
  clearErrors: 'Leeren',
  copied: 'Kopiert!',
  exporting: 'Exportiere als .hfx...',
  importing: 'HFX importieren...',
  noLuaScript: 'HFX enthaelt kein Lua-Skript',
  exportTitle: 'Effekt als .hfx speichern',
  exportFile: 'mein-effekt.hfx',
  importTitle: 'HFX Effekt-Paket open',
  hfxFilter: 'HFX Effekt-Paket',
  quotedLoaded: '"{name}" geladen',
  quotedSaved: '"{name}" gespeichert',
  parameterAdded: 'Parameter "{name}" hinzugefuegt',
  parameterRemoved: 'Parameter "{name}" entfernt',
  parameterCount: ' ({count} Parameter)',
  copySuffix: ' (Kopie)',
  removeParameter: 'Parameter entfernen',
  closeForm: 'Schließen',
};

const de = {
  ...fixed,
  optional: ' (optional)',
};

export type ScriptTexts = typeof de;

const en: ScriptTexts = {
  ...fixed,
  removeParameter: 'Remove parameter',
  closeForm: 'Close',
  optional: ' (optional)',
};

export const SCRIPT_TEXTS: Record<Language, ScriptTexts> = { de, en };
