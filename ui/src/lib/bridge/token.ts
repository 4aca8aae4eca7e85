// Where the page finds the bridge's token. The desktop window's start script sets
// `window.__LUMAVANT_IPC__ = { token }` before the page runs; a browser opens the page as
// "<url>#token=<hex>". The token is kept in sessionStorage (this tab only, gone with it) and the
// fragment is dropped from the address before anything is drawn, so it shows in no history entry,
// bookmark or screenshot. It never goes into localStorage, a URL the page loads or a log line.

export const TOKEN_STORAGE_KEY = 'lumavant-ipc-token';

export interface TokenEnvironment {
  location: { hash: string; pathname: string; search: string };
  history: { replaceState(data: unknown, unused: string, url?: string): void };
  sessionStorage: Pick<Storage, 'getItem' | 'setItem'> | null;
  injected?: { token?: unknown } | undefined;
}

const TOKEN_PATTERN = /^[0-9a-fA-F]{16,256}$/;

/** The token from the fragment, the window's start script or an earlier load of this tab. */
export function takeToken(env: TokenEnvironment): string | null {
  const fromFragment = fragmentToken(env.location.hash);
  if (env.location.hash.length > 0 && /(^#|&)token=/.test(env.location.hash)) {
    try {
      env.history.replaceState(null, '', env.location.pathname + env.location.search);
    } catch {
      // The address keeps its fragment; the token still works.
    }
  }
  if (fromFragment) {
    remember(env, fromFragment);
    return fromFragment;
  }
  const injected = env.injected?.token;
  if (typeof injected === 'string' && TOKEN_PATTERN.test(injected)) return injected;
  try {
    const stored = env.sessionStorage?.getItem(TOKEN_STORAGE_KEY) ?? null;
    if (stored && TOKEN_PATTERN.test(stored)) return stored;
  } catch {
    // No session storage: only the fragment or the start script can give the token.
  }
  return null;
}

/**
 * A short tag of a token (FNV-1a, 32 bits, in hexadecimal) that tells one start of the studio from
 * another without keeping the token itself anywhere else.
 */
export function tokenTag(token: string): string {
  let hash = 0x811c9dc5;
  for (let i = 0; i < token.length; i++) {
    hash ^= token.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return hash.toString(16).padStart(8, '0');
}

function fragmentToken(hash: string): string | null {
  const body = hash.startsWith('#') ? hash.slice(1) : hash;
  for (const part of body.split('&')) {
    if (!part.startsWith('token=')) continue;
    const value = part.slice('token='.length);
    return TOKEN_PATTERN.test(value) ? value : null;
  }
  return null;
}

function remember(env: TokenEnvironment, token: string): void {
  try {
    env.sessionStorage?.setItem(TOKEN_STORAGE_KEY, token);
  } catch {
    // Without session storage a reload needs the fragment again.
  }
}
