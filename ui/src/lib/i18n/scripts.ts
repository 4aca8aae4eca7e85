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

/** The code editor's own words (its search panel), by language; English is the editor's own. */
export const EDITOR_PHRASES: Record<Language, Record<string, string>> = {
  de: {
    Find: 'Suchen',
    Replace: 'Ersetzen',
    next: 'weiter',
    previous: 'zurück',
    all: 'alle',
    'match case': 'Groß/klein',
    regexp: 'Regex',
    'by word': 'ganzes Wort',
    replace: 'ersetzen',
    'replace all': 'alle ersetzen',
    close: 'schließen',
    'current match': 'aktueller Treffer',
    'on line': 'in Zeile',
    'replaced match on line $': 'Treffer in Zeile $ ersetzt',
    'replaced $ matches': '$ Treffer ersetzt',
    'Go to line': 'Gehe zu Zeile',
    go: 'los',
  },
  en: {},
};
