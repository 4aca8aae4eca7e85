// Guarded access to the web view's local storage: a storage that is missing or throws never stops
// the UI. Stores take a `KeyValueStorage` so that tests hand in their own.
export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export function browserStorage(): KeyValueStorage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

/** The tab's session storage: kept over a reload, gone with the tab. */
export function sessionStorage(): KeyValueStorage | null {
  try {
    return typeof window === 'undefined' ? null : window.sessionStorage;
  } catch {
    return null;
  }
}

export type ReadResult = { ok: true; value: string | null } | { ok: false; error: unknown };

export function readItem(storage: KeyValueStorage | null, key: string): ReadResult {
  if (!storage) return { ok: true, value: null };
  try {
    return { ok: true, value: storage.getItem(key) };
  } catch (error) {
    return { ok: false, error };
  }
}

/** The stored text, or null when missing or unreadable. */
export function readText(storage: KeyValueStorage | null, key: string): string | null {
  const result = readItem(storage, key);
  return result.ok ? result.value : null;
}

/** The stored JSON value, or undefined when missing, unreadable or not JSON. */
export function readJson(storage: KeyValueStorage | null, key: string): unknown {
  const text = readText(storage, key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

/** Writes the value; answers the failure, or null when written. */
export function writeItem(storage: KeyValueStorage | null, key: string, value: string): unknown {
  if (!storage) return null;
  try {
    storage.setItem(key, value);
    return null;
  } catch (error) {
    return error ?? new Error('storage write failed');
  }
}

/** The document's root element as the theme and text stores use it. */
export interface RootElement {
  setAttribute(name: string, value: string): void;
  style: { setProperty(name: string, value: string): void };
  classList: { toggle(name: string, force?: boolean): unknown };
}

export function documentRoot(): RootElement | null {
  return typeof document === 'undefined' ? null : document.documentElement;
}
