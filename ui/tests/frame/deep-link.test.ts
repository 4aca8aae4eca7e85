import { describe, expect, it } from 'vitest';
import { handleDeepLink, isOpenablePath, type DeepLinkDeps } from '../../src/frame/deep-link';
import { de } from '../../src/lib/i18n/de';
import { en } from '../../src/lib/i18n/en';

function harness({ changes = false, answers = [] as boolean[], texts = de.dialogs, name = 'Sommerfest' } = {}) {
  const log: string[] = [];
  const questions: string[] = [];
  const deps: DeepLinkDeps = {
    hasChanges: () => changes,
    projectName: () => name,
    confirm: async (message, title) => {
      questions.push(`${title}: ${message}`);
      return answers.shift() ?? false;
    },
    loadFromPath: async (path) => log.push(`load ${path}`),
    openSettings: () => log.push('settings'),
    changeMode: (mode) => log.push(`mode ${mode}`),
    reportError: (source, error) => log.push(`error ${source}: ${error instanceof Error ? 'parse failure' : String(error)}`),
    reportInfo: (source, message) => log.push(`info ${source}: ${message}`),
    texts: () => texts,
  };
  return { deps, log, questions };
}

describe('deep links', () => {
  it.each([
    ['lumavant://SETTINGS', ['info deeplink: action=settings', 'settings']],
    ['lumavant://settings/', ['info deeplink: action=settings', 'settings']],
    ['lumavant://navigate?view=dmx_monitor', ['info deeplink: action=navigate', 'mode dmx_monitor']],
    ['lumavant://view?view=scripts', ['info deeplink: action=view', 'mode scripts']],
    ['lumavant://view?view=%20Sequencer%20', ['info deeplink: action=view', 'mode sequencer']],
    ['lumavant://view', ['info deeplink: action=view', 'error deeplink.navigate: Unknown view: ']],
    ['lumavant://sequencer', ['info deeplink: action=sequencer', 'mode sequencer']],
    ['lumavant:control', ['info deeplink: action=control', 'mode control']],
    ['lumavant:///scripts', ['info deeplink: action=scripts', 'mode scripts']],
    ['lumavant://foo', ['info deeplink: action=foo', 'error deeplink.navigate: Unknown view: foo']],
    ['lumavant://Foo', ['info deeplink: action=foo', 'error deeplink.navigate: Unknown view: Foo']],
    ['lumavant://open?path=', ['info deeplink: action=open', 'error deeplink.open: missing path']],
    ['lumavant://open?path=%20%20', ['info deeplink: action=open', 'error deeplink.open: missing path']],
    ['lumavant://open', ['info deeplink: action=open', 'error deeplink.open: missing path']],
    ['https://sequencer', []],
    ['lumavantx://sequencer', []],
    ['not a url', ['error deeplink.parse: parse failure']],
  ])('%s', async (link, expected) => {
    const { deps, log, questions } = harness();
    await handleDeepLink(link, deps);
    expect(log).toEqual(expected);
    expect(questions).toEqual([]);
  });
});

describe('opening a project from a link', () => {
  const link = 'lumavant://open?path=' + encodeURIComponent('/home/ana/Shows/Gala.lumavant');
  const question = 'Lumavant Studio: Ein Link möchte das Projekt „/home/ana/Shows/Gala.lumavant“ öffnen. Öffnen?';
  const unsaved =
    'Ungespeicherte Änderungen: Ein Link möchte das Projekt „/home/ana/Shows/Gala.lumavant“ öffnen. Die ungespeicherten Änderungen an „Sommerfest“ gehen dabei verloren. Trotzdem öffnen?';
  const unsavedEn =
    'Unsaved changes: A link wants to open the project "/home/ana/Shows/Gala.lumavant". The unsaved changes to "Sommerfest" will be lost. Open it anyway?';

  it.each([
    // unsaved changes, texts, answer, the one question asked, loaded
    [false, de.dialogs, true, question, true],
    [false, de.dialogs, false, question, false],
    [true, de.dialogs, true, unsaved, true],
    [true, de.dialogs, false, unsaved, false],
    [true, en.dialogs, true, unsavedEn, true],
  ])('changes %s, answer %s', async (changes, texts, answer, asked, loaded) => {
    const { deps, log, questions } = harness({ changes, texts, answers: [answer] });
    await handleDeepLink(link, deps);
    expect(questions).toEqual([asked]);
    expect(log.includes('load /home/ana/Shows/Gala.lumavant')).toBe(loaded);
  });

  it('a path or a name holding a placeholder is shown as it is', async () => {
    const path = '/home/ana/{name}$&.lumavant';
    const { deps, questions } = harness({ changes: true, name: '{path}', answers: [false] });
    await handleDeepLink('lumavant://open?path=' + encodeURIComponent(path), deps);
    expect(questions).toEqual([
      'Ungespeicherte Änderungen: Ein Link möchte das Projekt „/home/ana/{name}$&.lumavant“ öffnen. Die ungespeicherten Änderungen an „{path}“ gehen dabei verloren. Trotzdem öffnen?',
    ]);
  });

  it.each([
    'relative/Gala.lumavant',
    'Gala.lumavant',
    '/etc/passwd',
    '/home/ana/Gala.lumavant.sh',
    '/home/ana/Ga\u0007la.lumavant',
    '~/Gala.lumavant',
    'https://example.org/Gala.lumavant',
    '/.lumavant',
  ])('%j is refused without a question', async (path) => {
    const { deps, log, questions } = harness({ answers: [true, true] });
    await handleDeepLink('lumavant://open?path=' + encodeURIComponent(path), deps);
    expect(questions).toEqual([]);
    expect(log.some((entry) => entry.startsWith('load'))).toBe(false);
    expect(log.some((entry) => entry.startsWith('error deeplink.open: refused'))).toBe(true);
  });

  it.each([
    ['/home/ana/Gala.lumavant', true],
    ['/home/ana/GALA.LUMAVANT', true],
    ['C:\\Shows\\Gala.lumavant', true],
    ['/home/ana/Gala', false],
  ])('%j openable: %s', (path, openable) => {
    expect(isOpenablePath(path)).toBe(openable);
  });
});
