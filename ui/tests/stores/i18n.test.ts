import { describe, expect, it, vi } from 'vitest';
import { de } from '../../src/lib/i18n/de';
import { en } from '../../src/lib/i18n/en';
import { fill } from '../../src/lib/i18n/format';
import { I18nStore, LANGUAGE_STORAGE_KEY, type I18nEnvironment } from '../../src/lib/stores/i18n.svelte';
import { FakeRoot, MemoryStorage } from '../support/fake-transport';

function environment(browserLanguage: string, stored?: string) {
  const storage = new MemoryStorage(stored === undefined ? {} : { [LANGUAGE_STORAGE_KEY]: stored });
  const root = new FakeRoot();
  const console = { error: vi.fn() };
  const env: I18nEnvironment = { storage, root, browserLanguage, console };
  return { env, storage, root, console };
}

function flatten(table: object, prefix = ''): Map<string, string> {
  const entries = new Map<string, string>();
  for (const [key, value] of Object.entries(table)) {
    const name = prefix ? `${prefix}.${key}` : key;
    if (typeof value === 'string') entries.set(name, value);
    else for (const [inner, text] of flatten(value as object, name)) entries.set(inner, text);
  }
  return entries;
}

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe('text tables', () => {
  const german = flatten(de);
  const english = flatten(en);

  it('have the same 498 keys in 27 groups', () => {
    expect([...german.keys()]).toEqual([...english.keys()]);
    expect(german.size).toBe(498);
    expect(Object.keys(de)).toHaveLength(27);
  });

  it('have the same placeholders for every key and no empty text', () => {
    for (const [key, text] of german) {
      expect(placeholders(text), key).toEqual(placeholders(english.get(key)!));
      expect(text.trim(), key).not.toBe('');
      expect(english.get(key)!.trim(), key).not.toBe('');
    }
  });

  it.each([
    ['common.default', 'Std', 'Default'],
    ['browser.devices', 'Geräte', 'Devices'],
    ['parameterTypes.unsupported', "Parameter-Typ '{type}' noch nicht unterstützt", "Parameter type '{type}' not yet supported"],
    ['sequencer.track.deleteConfirm', 'Track „{name}" löschen?', 'Delete track "{name}"?'],
    ['effectParams.track', 'Spur', 'Trail'],
    ['blendModes.screen', 'Negativ Multiplizieren', 'Screen'],
    ['protocols.serial', 'Seriell (USB)', 'Serial (USB)'],
    ['mcp.neustartHinweis', 'App-Neustart erforderlich, damit die Änderung an „Server aktiv“ wirksam wird.', 'App restart required for the "Server active" change to take effect.'],
  ])('%s reads as given', (key, german_text, english_text) => {
    expect(german.get(key)).toBe(german_text);
    expect(english.get(key)).toBe(english_text);
  });
});

describe('placeholders', () => {
  it('are replaced at their first occurrence only, as plain text', () => {
    expect(fill('{count} Segmente löschen', { count: 3 })).toBe('3 Segmente löschen');
    expect(fill('{name} und {name}', { name: 'A' })).toBe('A und {name}');
    expect(fill('Typ {type}', { type: '$& $1' })).toBe('Typ $& $1');
  });
});

describe('choosing the language', () => {
  it.each([
    ['de-AT', undefined, 'de'],
    ['DE', undefined, 'de'],
    ['en-GB', undefined, 'en'],
    ['', undefined, 'en'],
    ['fr-FR', undefined, 'en'],
    ['de-DE', 'fr', 'de'],
    ['en-US', 'fr', 'en'],
    ['de-DE', 'en', 'en'],
    ['en-US', 'de', 'de'],
  ])('browser %j with stored %j gives %s', (browser, stored, language) => {
    const { env, root } = environment(browser, stored);
    const store = new I18nStore(env);
    expect(store.currentLanguage).toBe(language);
    expect(root.attributes.get('lang')).toBe(language);
    expect(store.t).toBe(language === 'de' ? de : en);
  });

  it('falls back to the browser language when storage cannot be read', () => {
    const { env, storage, console } = environment('de-CH');
    storage.failReads = true;
    expect(new I18nStore(env).currentLanguage).toBe('de');
    expect(console.error).toHaveBeenCalledWith('Failed to load language from localStorage:', expect.any(Error));
  });
});

describe('setLanguage', () => {
  it('stores the language and sets the lang attribute; toggle switches', () => {
    const { env, storage, root } = environment('de-DE');
    const store = new I18nStore(env);
    store.setLanguage('en');
    expect(storage.items.get(LANGUAGE_STORAGE_KEY)).toBe('en');
    expect(root.attributes.get('lang')).toBe('en');
    store.toggleLanguage();
    expect(store.currentLanguage).toBe('de');
    expect(store.t.common.save).toBe('Speichern');
  });

  it('sets the lang attribute also when storage fails', () => {
    const { env, storage, root, console } = environment('de-DE');
    const store = new I18nStore(env);
    storage.failWrites = true;
    store.setLanguage('en');
    expect(store.currentLanguage).toBe('en');
    expect(root.attributes.get('lang')).toBe('en');
    expect(console.error).toHaveBeenCalledWith('Failed to save language to localStorage:', expect.any(Error));
  });
});
