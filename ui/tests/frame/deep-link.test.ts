import { describe, expect, it } from 'vitest';
import { handleDeepLink, isOpenablePath, type DeepLinkDeps } from '../../src/frame/deep-link';
import { de } from '../../src/lib/i18n/de';

function harness({ changes = false, answers = [] as boolean[] } = {}) {
  const log: string[] = [];
  const questions: string[] = [];
  const deps: DeepLinkDeps = {
    hasChanges: () => changes,
    confirm: async (message, title) => {
      questions.push(`${title}: ${message}`);
      return answers.shift() ?? false;
    },
    loadFromPath: async (path) => log.push(`load ${path}`),
    openSettings: () => log.push('settings'),
    changeMode: (mode) => log.push(`mode ${mode}`),
    reportError: (source, error) => log.push(`error ${source}: ${error instanceof Error ? 'parse failure' : String(error)}`),
    reportInfo: (source, message) => log.push(`info ${source}: ${message}`),
    texts: () => de.dialogs,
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
  const unsaved = 'Ungespeicherte Änderungen: Es gibt ungespeicherte Änderungen. Trotzdem ein anderes Projekt öffnen?';

  it.each([
    // unsaved changes, answers, questions asked, loaded
    [false, [true], [question], true],
    [false, [false], [question], false],
    [true, [true, true], [question, unsaved], true],
    [true, [true, false], [question, unsaved], false],
    [true, [false], [question], false],
  ])('changes %s, answers %j', async (changes, answers, asked, loaded) => {
    const { deps, log, questions } = harness({ changes, answers: [...answers] });
    await handleDeepLink(link, deps);
    expect(questions).toEqual(asked);
    expect(log.includes('load /home/ana/Shows/Gala.lumavant')).toBe(loaded);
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
