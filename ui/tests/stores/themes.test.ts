import { describe, expect, it } from 'vitest';
import { BUILTIN_THEMES, COLOR_KEYS, previewColors, type Theme } from '../../src/lib/themes/builtin';
import {
  CUSTOM_THEMES_STORAGE_KEY,
  SCALE_STORAGE_KEY,
  THEME_STORAGE_KEY,
  ThemeStore,
} from '../../src/lib/stores/themes.svelte';
import { setTransport } from '../../src/lib/bridge/transport';
import { FakeRoot, FakeTransport, MemoryStorage } from '../support/fake-transport';

const custom: Theme = {
  id: 'meins',
  name: 'Mein Theme',
  typ: 'hell',
  eingebaut: false,
  farben: Object.fromEntries(COLOR_KEYS.map((key) => [key, '#123456'])) as Theme['farben'],
};

function store(stored: Record<string, string> = {}) {
  const storage = new MemoryStorage(stored);
  const root = new FakeRoot();
  return { themes: new ThemeStore({ storage, root }), storage, root };
}

describe('built-in themes', () => {
  it('are six, in order, each with the 18 colours', () => {
    expect(BUILTIN_THEMES.map((theme) => theme.id)).toEqual([
      'light-dark', 'standard-dunkel', 'standard-hell', 'mitternacht', 'warm-grau', 'kontrast',
    ]);
    for (const theme of BUILTIN_THEMES) {
      expect(Object.keys(theme.farben)).toEqual([...COLOR_KEYS]);
      for (const colour of Object.values(theme.farben)) expect(colour).toMatch(/^#[0-9a-f]{6}$/);
    }
    expect(BUILTIN_THEMES[3]!.farben.akzent).toBe('#79c0ff');
    expect(previewColors(BUILTIN_THEMES[5]!)).toEqual(['#000000', '#0a0a0a', '#ffffff', '#ffffff', '#00ff41']);
  });
});

describe('choosing the theme when loading', () => {
  it.each([
    [{}, 'light-dark', false],
    [{ [THEME_STORAGE_KEY]: 'dark' }, 'light-dark', false],
    [{ [THEME_STORAGE_KEY]: 'light' }, 'standard-hell', true],
    [{ [THEME_STORAGE_KEY]: 'mitternacht' }, 'mitternacht', false],
    [{ [THEME_STORAGE_KEY]: 'removed-custom' }, 'light-dark', false],
    [{ [THEME_STORAGE_KEY]: 'meins', [CUSTOM_THEMES_STORAGE_KEY]: JSON.stringify([custom]) }, 'meins', true],
    [{ [THEME_STORAGE_KEY]: 'meins', [CUSTOM_THEMES_STORAGE_KEY]: '{not json' }, 'light-dark', false],
  ])('%j shows %s', (stored, shown, light) => {
    const { themes, root, storage } = store(stored);
    expect(themes.aktives_theme.id).toBe(shown);
    expect(root.properties.get('--color-hintergrund')).toBe(themes.aktives_theme.farben.hintergrund);
    expect(root.classes.has('light')).toBe(light);
    expect(themes.mode).toBe(light ? 'light' : 'dark');
    // Loading never rewrites the stored choice.
    expect(storage.items.get(THEME_STORAGE_KEY)).toBe((stored as Record<string, string>)[THEME_STORAGE_KEY]);
  });
});

describe('theme operations', () => {
  it('setTheme ignores unknown ids and stores known ones', () => {
    const { themes, storage, root } = store();
    themes.setTheme('nope');
    expect(themes.aktives_theme_id).toBe('light-dark');
    themes.setTheme('standard-hell');
    expect(storage.items.get(THEME_STORAGE_KEY)).toBe('standard-hell');
    expect(root.classes.has('light')).toBe(true);
    themes.setTheme('kontrast');
    expect(root.classes.has('light')).toBe(false);
    expect(root.properties.get('--color-erfolg')).toBe('#00ff41');
  });

  it('removing the active custom theme activates standard-dunkel', () => {
    const { themes, storage } = store({ [THEME_STORAGE_KEY]: 'meins', [CUSTOM_THEMES_STORAGE_KEY]: JSON.stringify([custom]) });
    themes.removeCustomTheme('meins');
    expect(themes.aktives_theme_id).toBe('standard-dunkel');
    expect(storage.items.get(CUSTOM_THEMES_STORAGE_KEY)).toBe('[]');
    expect(themes.alle_themes).toHaveLength(6);
  });

  it('exports a theme without eingebaut, indented by two spaces', () => {
    const { themes } = store();
    const text = themes.exportTheme('warm-grau')!;
    expect(text.startsWith('{\n  "id": "warm-grau"')).toBe(true);
    expect(JSON.parse(text)).not.toHaveProperty('eingebaut');
    expect(themes.exportTheme('unknown')).toBeNull();
  });
});

describe('exporting a custom theme to a file', () => {
  it('asks where with the theme name as the file, then hands its export text to the back end', async () => {
    const fake = new FakeTransport().answer('plugin:dialog|save', () => '/home/a/Mein Theme.json');
    setTransport(fake);
    try {
      const { themes } = store({ [CUSTOM_THEMES_STORAGE_KEY]: JSON.stringify([custom]) });
      expect(await themes.exportToFile('meins', 'Exportieren')).toBe(true);
      expect(fake.calls).toEqual([
        { cmd: 'plugin:dialog|save', args: { options: { title: 'Exportieren', defaultPath: 'Mein Theme.json', filters: [{ name: 'JSON', extensions: ['json'] }] } } },
        { cmd: 'export_theme', args: { themeJson: themes.exportTheme('meins'), path: '/home/a/Mein Theme.json' } },
      ]);
    } finally {
      setTransport(null);
    }
  });

  it.each([
    ['a cancelled dialog', 'meins', ''],
    ['an unknown theme', 'unknown', 'x.json'],
  ])('%s writes nothing', async (_what, id, answer) => {
    const fake = new FakeTransport().answer('plugin:dialog|save', () => answer || null);
    setTransport(fake);
    try {
      const { themes } = store({ [CUSTOM_THEMES_STORAGE_KEY]: JSON.stringify([{ ...custom, name: '' }]) });
      expect(await themes.exportToFile(id, 'Export')).toBe(false);
      expect(fake.callsOf('export_theme')).toEqual([]);
      if (id === 'meins') expect(fake.calls[0]!.args).toMatchObject({ options: { defaultPath: 'theme.json' } });
    } finally {
      setTransport(null);
    }
  });
});

describe('UI scale', () => {
  it('1.25 sets --text-xs to 13px and the root font to 20px, and is stored', () => {
    const { themes, root, storage } = store();
    themes.setScale(1.2499);
    expect(themes.ui_scale).toBe(1.25);
    expect(root.properties.get('--text-2xs')).toBe('11px');
    expect(root.properties.get('--text-xs')).toBe('13px');
    expect(root.properties.get('--text-lg')).toBe('16px');
    expect(root.properties.get('font-size')).toBe('20px');
    expect(storage.items.get(SCALE_STORAGE_KEY)).toBe('1.25');
  });

  it.each([
    ['2', 1, false],
    ['0.5', 1, false],
    ['abc', 1, false],
    ['1', 1, false],
    ['0.75', 0.75, true],
    ['1.5', 1.5, true],
  ])('a stored scale %j gives %d', (stored, scale, applied) => {
    const { themes, root } = store({ [SCALE_STORAGE_KEY]: stored });
    expect(themes.ui_scale).toBe(scale);
    expect(root.properties.has('font-size')).toBe(applied);
  });

  it('a storage that throws leaves every default', () => {
    const storage = new MemoryStorage();
    storage.failReads = true;
    storage.failWrites = true;
    const themes = new ThemeStore({ storage, root: new FakeRoot() });
    expect(themes.aktives_theme_id).toBe('light-dark');
    expect(() => themes.setTheme('mitternacht')).not.toThrow();
    expect(themes.aktives_theme_id).toBe('mitternacht');
  });
});
