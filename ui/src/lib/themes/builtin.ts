// The colour themes built into the UI and the rules that read stored theme choices. Pure data and
// functions; the theme store applies them to the document.
export const COLOR_KEYS = [
  'hintergrund',
  'oberflaeche',
  'oberflaeche-hell',
  'oberflaeche-hover',
  'rand',
  'rand-hell',
  'akzent',
  'akzent-hell',
  'akzent-gedaempft',
  'text',
  'text-gedaempft',
  'text-dunkel',
  'erfolg',
  'warnung',
  'fehler',
  'toolbar',
  'statusbar',
  'panel-kopf',
] as const;

export type ColorKey = (typeof COLOR_KEYS)[number];
export type ThemeColors = Record<ColorKey, string>;

export interface Theme {
  id: string;
  name: string;
  typ: 'dunkel' | 'hell';
  eingebaut: boolean;
  farben: ThemeColors;
}

function theme(id: string, name: string, typ: Theme['typ'], values: string[]): Theme {
  const farben = {} as ThemeColors;
  COLOR_KEYS.forEach((key, i) => {
    farben[key] = values[i] ?? '#000000';
  });
  return { id, name, typ, eingebaut: true, farben };
}

// Colours in COLOR_KEYS order.
export const BUILTIN_THEMES: readonly Theme[] = [
  theme('light-dark', 'Lumavant Light Dark', 'dunkel', [
    '#1e1e1e', '#262626', '#303030', '#3a3a3a', '#444444', '#555555', '#d4d4d4', '#e8e8e8', '#a0a0a0',
    '#ececec', '#999999', '#666666', '#4ade80', '#fbbf24', '#f87171', '#222222', '#202020', '#2a2a2a',
  ]),
  theme('standard-dunkel', 'Lumavant Dark', 'dunkel', [
    '#111111', '#1a1a1a', '#242424', '#2e2e2e', '#333333', '#444444', '#d4d4d4', '#e5e5e5', '#a3a3a3',
    '#e5e5e5', '#8a8a8a', '#555555', '#22c55e', '#f59e0b', '#ef4444', '#161616', '#141414', '#1e1e1e',
  ]),
  theme('standard-hell', 'Lumavant Light', 'hell', [
    '#f0f0f0', '#f8f8f8', '#eeeeee', '#e2e2e2', '#d0d0d0', '#bbbbbb', '#333333', '#222222', '#666666',
    '#1a1a1a', '#666666', '#999999', '#16a34a', '#d97706', '#dc2626', '#e8e8e8', '#e4e4e4', '#efefef',
  ]),
  theme('mitternacht', 'Midnight Blue', 'dunkel', [
    '#0d1117', '#161b22', '#1c2333', '#252d3a', '#30363d', '#3d4450', '#79c0ff', '#a5d6ff', '#58a6ff',
    '#e6edf3', '#8b949e', '#484f58', '#3fb950', '#d29922', '#f85149', '#0d1117', '#0a0e14', '#161b22',
  ]),
  theme('warm-grau', 'Warm Grey', 'dunkel', [
    '#171412', '#1e1b18', '#282420', '#332e29', '#3d3731', '#4d463e', '#d4c5b0', '#e8dcc8', '#a89880',
    '#e5ded4', '#8f877d', '#5a544d', '#6bc46d', '#e0a54a', '#e05252', '#151210', '#131010', '#1e1b18',
  ]),
  theme('kontrast', 'High Contrast', 'dunkel', [
    '#000000', '#0a0a0a', '#1a1a1a', '#2a2a2a', '#555555', '#777777', '#ffffff', '#ffffff', '#cccccc',
    '#ffffff', '#bbbbbb', '#777777', '#00ff41', '#ffcc00', '#ff3333', '#050505', '#030303', '#0f0f0f',
  ]),
];

export const DEFAULT_THEME_ID = 'light-dark';
/** Active after the active custom theme is removed. */
export const FALLBACK_AFTER_REMOVAL_ID = 'standard-dunkel';

/** The theme id a stored "lumavant-theme" value means. */
export function storedThemeId(stored: string | null): string {
  if (stored === 'dark') return 'light-dark';
  if (stored === 'light') return 'standard-hell';
  if (stored) return stored;
  return DEFAULT_THEME_ID;
}

/** The custom themes of a stored list; entries that are not themes are skipped. */
export function parseCustomThemes(value: unknown): Theme[] {
  if (!Array.isArray(value)) return [];
  const themes: Theme[] = [];
  for (const entry of value) {
    if (!entry || typeof entry !== 'object') continue;
    const record = entry as Record<string, unknown>;
    if (typeof record.id !== 'string' || !record.farben || typeof record.farben !== 'object') continue;
    const given = record.farben as Record<string, unknown>;
    const farben = {} as ThemeColors;
    let complete = true;
    for (const key of COLOR_KEYS) {
      const colour = given[key];
      if (typeof colour !== 'string') complete = false;
      else farben[key] = colour;
    }
    if (!complete) continue;
    themes.push({
      id: record.id,
      name: typeof record.name === 'string' ? record.name : record.id,
      typ: record.typ === 'hell' ? 'hell' : 'dunkel',
      eingebaut: false,
      farben,
    });
  }
  return themes;
}

export const MIN_SCALE = 0.75;
export const MAX_SCALE = 1.5;
export const TEXT_SIZES = [
  ['--text-2xs', 9],
  ['--text-xs', 10],
  ['--text-sm', 11],
  ['--text-base', 12],
  ['--text-lg', 13],
] as const;

/** A stored scale when it parses as a number from 0.75 to 1.5, else 1. */
export function storedScale(stored: string | null): number {
  if (stored === null || stored.trim() === '') return 1;
  const value = Number(stored);
  return Number.isFinite(value) && value >= MIN_SCALE && value <= MAX_SCALE ? value : 1;
}

/** The root style properties for scale s: the five text sizes rounded, the root font 16 s px. */
export function scaleProperties(scale: number): [string, string][] {
  const properties: [string, string][] = TEXT_SIZES.map(([name, px]) => [name, `${Math.round(px * scale)}px`]);
  properties.push(['font-size', `${16 * scale}px`]);
  return properties;
}

/** The theme as the settings dialog exports it: JSON indented by two spaces, without `eingebaut`. */
export function themeExportText(theme: Theme): string {
  const { eingebaut: _builtIn, ...rest } = theme;
  void _builtIn;
  return JSON.stringify(rest, null, 2);
}

/** The colours the settings dialog previews a theme with. */
export function previewColors(theme: Theme): string[] {
  return [theme.farben.hintergrund, theme.farben.oberflaeche, theme.farben.akzent, theme.farben.text, theme.farben.erfolg];
}
