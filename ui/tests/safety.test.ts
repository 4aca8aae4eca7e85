// The page runs under a Content-Security-Policy without 'unsafe-eval' or inline scripts, and shows
// texts from the back end, project files and MCP clients as text only.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

const sourceRoot = join(__dirname, '..', 'src');

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? sources(path) : /\.(ts|svelte|js)$/.test(name) ? [path] : [];
  });
}

describe('ui sources', () => {
  it.each([
    ['{@html', /\{@html\b/],
    ['eval', /\beval\s*\(/],
    ['new Function', /\bnew\s+Function\s*\(/],
    ['string timers', /\bset(?:Timeout|Interval)\s*\(\s*['"`]/],
    ['localStorage with the token', /localStorage[^\n]*token/i],
  ])('use no %s', (_name, pattern) => {
    const offenders = sources(sourceRoot).filter((path) => pattern.test(readFileSync(path, 'utf8')));
    expect(offenders).toEqual([]);
  });

  it('index.html carries no inline script', () => {
    const html = readFileSync(join(__dirname, '..', 'index.html'), 'utf8');
    for (const match of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)) {
      expect(match[1]).toMatch(/\bsrc=/);
      expect(match[2]!.trim()).toBe('');
    }
  });
});
