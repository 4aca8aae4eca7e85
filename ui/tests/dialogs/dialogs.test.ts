import { describe, expect, it } from 'vitest';
import { fetchComponentLists } from '../../src/dialogs/info-dialog';
import { isEmptyLog, lineKind, logLines } from '../../src/dialogs/log-viewer';
import { mailUrl, mcpGuideUrl } from '../../src/lib/maker';
import { debianLicense, packageFolder, runtimePackages } from '../../tools/licenses.mjs';

const LOG = [
  '=== Lumavant Studio 1.0.13 started ===',
  '2026-01-01 [INFO] render: started',
  '2026-01-01 [WARN] osc: broken datagram',
  '2026-01-01 [ERROR] frontend::x: <b>x</b>',
  '',
].join('\n');

describe('the log viewer', () => {
  it.each([
    ['all lines, without the piece after the last line break', LOG, 'all', 4],
    ['errors and warnings', LOG, 'errors', 2],
    ['errors of a log without any', '=== x ===\n[INFO] a\n', 'errors', 0],
    ['an empty file', '', 'all', 1],
    ['Windows line breaks', 'a\r\nb\r\n', 'all', 2],
  ] as const)('%s', (_case, text, filter, count) => {
    expect(logLines(text, filter)).toHaveLength(count);
  });

  it.each([
    [[], true],
    [[''], true],
    [['', ''], false],
    [['[INFO] a'], false],
  ])('lines %j are empty: %s', (lines, expected) => expect(isEmptyLog(lines)).toBe(expected));

  it.each([
    ['x [ERROR] y [WARN] z', 'error'],
    ['x [WARN] === y', 'warn'],
    ['=== cut ===', 'marker'],
    ['[INFO] render', 'plain'],
  ])('%s is coloured as %s', (line, kind) => expect(lineKind(line)).toBe(kind));
});

describe('the component lists of the info dialog', () => {
  const answer = (status: number, body: string) => ({ ok: status < 400, text: async () => body });
  const fetchFrom = (answers: Record<string, () => ReturnType<typeof answer>>) => async (url: string) => answers[url]!();
  const one = JSON.stringify([{ name: 'svelte', version: '5.0.0', license: 'MIT' }, { version: 'no name' }]);

  it.each([
    ['both lists', () => answer(200, one), () => answer(200, '[]'), { state: 'loaded', backend: [{ name: 'svelte', version: '5.0.0', license: 'MIT' }], ui: [] }],
    ['an error status counts as empty', () => answer(404, 'nope'), () => answer(500, ''), { state: 'loaded', backend: [], ui: [] }],
    ['the start page in place of a list', () => answer(200, '<!doctype html>'), () => answer(200, '[]'), { state: 'error' }],
    ['a JSON object in place of a list', () => answer(200, '{}'), () => answer(200, '[]'), { state: 'error' }],
    ['a failed request', () => Promise.reject(new Error('offline')) as never, () => answer(200, '[]'), { state: 'error' }],
  ])('%s', async (_case, backend, ui, expected) => {
    expect(await fetchComponentLists(fetchFrom({ '/licenses/backend.json': backend, '/licenses/ui.json': ui }))).toEqual(expected);
  });
});

describe('the build-time component lists', () => {
  it.each([
    ['a library pinned to the same version', 'libssl-dev', '3.0', 'libssl3 (= 3.0), libc6-dev | libc-dev', ['libssl3']],
    ['without bindings, introspection and other versions', 'portaudio19-dev', '19', 'libasound2-dev, libportaudio2 (= 19), libportaudiocpp0 (= 19), gir1.2-x (= 19), libold (= 18)', ['libportaudio2']],
    ['a header-only package stands for itself', 'libboost1.81-dev', '1.81', 'libstdc++-12-dev', ['libboost1.81-dev']],
  ])('%s', (_case, dev, version, depends, expected) => {
    expect(runtimePackages(dev, version, depends)).toEqual(expected);
  });

  it('reads the licence of the Files: * paragraph of a machine-readable copyright file', () => {
    const dep5 = 'Format: https://x/1.0/\nUpstream-Name: z\n\nFiles: debian/*\nLicense: GPL-2+\n\nFiles: *\nCopyright: someone\nLicense: Zlib\n';
    expect(debianLicense(dep5)).toBe('Zlib');
    expect(debianLicense('This is free software.\nLicense: whatever\n')).toBeNull();
  });

  it.each([
    ['/ui/node_modules/svelte/src/internal/client/index.js', '/ui/node_modules/svelte'],
    ['/ui/node_modules/@scope/pkg/dist/a.js?commonjs', '/ui/node_modules/@scope/pkg'],
    ['/ui/node_modules/a/node_modules/b/index.js', '/ui/node_modules/a/node_modules/b'],
    ['/ui/src/App.svelte', null],
  ])('%s belongs to %s', (id, folder) => expect(packageFolder(id)).toBe(folder));
});

describe('the maker links', () => {
  it.each([
    ['https://lumavant.test', 'https://lumavant.test/mcp-setup'],
    ['https://lumavant.test/studio/', 'https://lumavant.test/studio/mcp-setup'],
    ['', ''],
  ])('the MCP guide of %j is %j', (website, guide) => {
    expect(mcpGuideUrl(website)).toBe(guide);
  });

  it.each([
    ['support@lumavant.test', 'mailto:support@lumavant.test'],
    ['', ''],
  ])('the mail link of %j is %j', (address, link) => {
    expect(mailUrl(address)).toBe(link);
  });
});
