// The theme store: the active colour theme, the user's custom themes and the UI scale. It applies
// its stored choice when created, before the first view is drawn, by setting `--color-<key>`, the
// class `light`, the five `--text-*` sizes and the root font size on the document's root element.
import {
  BUILTIN_THEMES,
  FALLBACK_AFTER_REMOVAL_ID,
  parseCustomThemes,
  scaleProperties,
  storedScale,
  storedThemeId,
  themeExportText,
  type Theme,
} from '../themes/builtin';
import { exportThemeFile } from '../bridge/commands';
import { saveDialog, type DialogFilter } from '../bridge/plugins';
import { browserStorage, documentRoot, readJson, readText, writeItem, type KeyValueStorage, type RootElement } from '../storage';

export const THEME_STORAGE_KEY = 'lumavant-theme';
export const CUSTOM_THEMES_STORAGE_KEY = 'lumavant-custom-themes';
export const SCALE_STORAGE_KEY = 'lumavant-ui-scale';
export const THEME_FILTER: DialogFilter = { name: 'JSON', extensions: ['json'] };

export interface ThemeEnvironment {
  storage: KeyValueStorage | null;
  root: RootElement | null;
}

export class ThemeStore {
  aktives_theme_id = $state('light-dark');
  eigene_themes = $state<Theme[]>([]);
  ui_scale = $state(1);

  constructor(private readonly env: ThemeEnvironment) {
    this.aktives_theme_id = storedThemeId(readText(env.storage, THEME_STORAGE_KEY));
    this.eigene_themes = parseCustomThemes(readJson(env.storage, CUSTOM_THEMES_STORAGE_KEY));
    this.ui_scale = storedScale(readText(env.storage, SCALE_STORAGE_KEY));
    this.applyTheme(this.aktives_theme);
    if (this.ui_scale !== 1) this.applyScale(this.ui_scale);
  }

  get alle_themes(): Theme[] {
    return [...BUILTIN_THEMES, ...this.eigene_themes];
  }

  /** The theme with the active id, else the first built-in one. */
  get aktives_theme(): Theme {
    return this.alle_themes.find((theme) => theme.id === this.aktives_theme_id) ?? (BUILTIN_THEMES[0] as Theme);
  }

  get is_dark(): boolean {
    return this.aktives_theme.typ === 'dunkel';
  }

  get mode(): 'dark' | 'light' {
    return this.is_dark ? 'dark' : 'light';
  }

  setTheme(id: string): void {
    const theme = this.alle_themes.find((candidate) => candidate.id === id);
    if (!theme) return;
    this.aktives_theme_id = id;
    this.applyTheme(theme);
    writeItem(this.env.storage, THEME_STORAGE_KEY, id);
  }

  removeCustomTheme(id: string): void {
    const wasActive = this.aktives_theme_id === id;
    this.eigene_themes = this.eigene_themes.filter((theme) => theme.id !== id);
    writeItem(this.env.storage, CUSTOM_THEMES_STORAGE_KEY, JSON.stringify(this.eigene_themes));
    if (wasActive) this.setTheme(FALLBACK_AFTER_REMOVAL_ID);
  }

  exportTheme(id: string): string | null {
    const theme = this.alle_themes.find((candidate) => candidate.id === id);
    return theme ? themeExportText(theme) : null;
  }

  /**
   * Writes `exportTheme`'s text to a file the user picks in the save dialog (`title`), named after
   * the theme. False when the dialog was cancelled or the id is unknown; a failure throws (a file
   * dialog without the window: FileDialogsUnavailableError).
   */
  async exportToFile(id: string, title: string): Promise<boolean> {
    const theme = this.alle_themes.find((candidate) => candidate.id === id);
    if (!theme) return false;
    const path = await saveDialog({ title, defaultPath: `${theme.name || 'theme'}.json`, filters: [THEME_FILTER] });
    if (!path) return false;
    await exportThemeFile(themeExportText(theme), path);
    return true;
  }

  setScale(factor: number): void {
    const scale = Math.round(factor * 100) / 100;
    this.ui_scale = scale;
    this.applyScale(scale);
    writeItem(this.env.storage, SCALE_STORAGE_KEY, String(scale));
  }

  private applyTheme(theme: Theme): void {
    const root = this.env.root;
    if (!root) return;
    for (const [key, colour] of Object.entries(theme.farben)) root.style.setProperty(`--color-${key}`, colour);
    root.classList.toggle('light', theme.typ === 'hell');
  }

  private applyScale(scale: number): void {
    const root = this.env.root;
    if (!root) return;
    for (const [name, value] of scaleProperties(scale)) root.style.setProperty(name, value);
  }
}

export const themes = new ThemeStore({ storage: browserStorage(), root: documentRoot() });
