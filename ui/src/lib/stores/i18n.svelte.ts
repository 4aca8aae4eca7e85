// The text store: the current language ("de" or "en") and its table. Views read an entry as
// `i18n.t.group.entry`; both tables have the same keys, so there is no fallback between them.
import { de, type Texts } from '../i18n/de';
import { en } from '../i18n/en';
import type { Language } from '../i18n/language';
import { browserStorage, documentRoot, readItem, writeItem, type KeyValueStorage, type RootElement } from '../storage';

export type { Language };
export const LANGUAGE_STORAGE_KEY = 'lumavant-language';
export const TABLES: Record<Language, Texts> = { de, en };

export interface I18nEnvironment {
  storage: KeyValueStorage | null;
  root: RootElement | null;
  browserLanguage: string;
  console: Pick<Console, 'error'>;
}

function isLanguage(value: unknown): value is Language {
  return value === 'de' || value === 'en';
}

/** The stored language, else German for a browser language starting with "de", else English. */
export function chooseLanguage(env: I18nEnvironment): Language {
  const stored = readItem(env.storage, LANGUAGE_STORAGE_KEY);
  if (stored.ok) {
    if (isLanguage(stored.value)) return stored.value;
  } else {
    env.console.error('Failed to load language from localStorage:', stored.error);
  }
  return (env.browserLanguage ?? '').toLowerCase().startsWith('de') ? 'de' : 'en';
}

export class I18nStore {
  currentLanguage = $state<Language>('de');

  /** The whole table of the current language. */
  get t(): Texts {
    return TABLES[this.currentLanguage];
  }

  constructor(private readonly env: I18nEnvironment) {
    this.currentLanguage = chooseLanguage(env);
    env.root?.setAttribute('lang', this.currentLanguage);
  }

  setLanguage(lang: Language): void {
    this.currentLanguage = lang;
    const failure = writeItem(this.env.storage, LANGUAGE_STORAGE_KEY, lang);
    if (failure) this.env.console.error('Failed to save language to localStorage:', failure);
    // Set also after a failed write: the attribute names the language shown.
    this.env.root?.setAttribute('lang', lang);
  }

  toggleLanguage(): void {
    this.setLanguage(this.currentLanguage === 'de' ? 'en' : 'de');
  }
}

export function browserI18nEnvironment(): I18nEnvironment {
  return {
    storage: browserStorage(),
    root: documentRoot(),
    browserLanguage: typeof navigator === 'undefined' ? '' : (navigator.language ?? ''),
    console,
  };
}

export const i18n = new I18nStore(browserI18nEnvironment());
