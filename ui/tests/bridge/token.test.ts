import { describe, expect, it } from 'vitest';
import { TOKEN_STORAGE_KEY, takeToken, type TokenEnvironment } from '../../src/lib/bridge/token';
import { MemoryStorage } from '../support/fake-transport';

const TOKEN = '0123456789abcdef'.repeat(4);

function environment(hash: string, stored?: string, injected?: unknown) {
  const replaced: string[] = [];
  const storage = new MemoryStorage(stored ? { [TOKEN_STORAGE_KEY]: stored } : {});
  const env: TokenEnvironment = {
    location: { hash, pathname: '/', search: '?x=1' },
    history: { replaceState: (_data, _unused, url) => void replaced.push(url ?? '') },
    sessionStorage: storage,
    injected: injected as TokenEnvironment['injected'],
  };
  return { env, replaced, storage };
}

describe('takeToken', () => {
  it('takes the fragment, keeps it in session storage and drops it from the address', () => {
    const { env, replaced, storage } = environment(`#token=${TOKEN}`);
    expect(takeToken(env)).toBe(TOKEN);
    expect(storage.items.get(TOKEN_STORAGE_KEY)).toBe(TOKEN);
    expect(replaced).toEqual(['/?x=1']);
  });

  it('falls back to the window script, then to session storage', () => {
    expect(takeToken(environment('', undefined, { token: TOKEN }).env)).toBe(TOKEN);
    expect(takeToken(environment('', TOKEN).env)).toBe(TOKEN);
    expect(takeToken(environment('').env)).toBeNull();
  });

  it('drops a malformed fragment token without keeping it', () => {
    const { env, replaced, storage } = environment('#token=<script>');
    expect(takeToken(env)).toBeNull();
    expect(replaced).toHaveLength(1);
    expect(storage.items.size).toBe(0);
  });

  it('leaves other fragments alone', () => {
    const { env, replaced } = environment('#settings');
    takeToken(env);
    expect(replaced).toHaveLength(0);
  });
});
