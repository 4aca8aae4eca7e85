// Links of the scheme "lumavant:" that the desktop hands to the studio: open a project, switch the
// view, open the settings. Any page or mail can produce such a link, so a project is opened only
// after the user said yes to a question naming its path, and only for an absolute .lumavant path.
// With unsaved work that one question also names the project whose changes would be lost.
import { MODES, type Mode } from '../lib/model/views';

export const DEEP_LINK_SCHEME = 'lumavant:';
export const PROJECT_SUFFIX = '.lumavant';
export const LINK_QUESTION_TITLE = 'Lumavant Studio';

export interface DeepLinkTexts {
  unsavedTitle: string;
  /** The question before opening, with "{path}". */
  openFromLink: string;
  /** The same question while the open project has unsaved changes, with "{path}" and "{name}". */
  openFromLinkUnsaved: string;
}

export interface DeepLinkDeps {
  hasChanges(): boolean;
  /** The name of the project open now. */
  projectName(): string;
  confirm(message: string, title: string): Promise<boolean>;
  loadFromPath(path: string): Promise<unknown>;
  openSettings(): void;
  changeMode(mode: Mode): void;
  reportError(source: string, error: unknown): void;
  reportInfo(source: string, message: string): void;
  texts(): DeepLinkTexts;
}

/** An absolute path (POSIX or a drive letter) of a project file, without control characters. */
export function isOpenablePath(path: string): boolean {
  if (/[\u0000-\u001f\u007f]/.test(path)) return false;
  const absolute = path.startsWith('/') || /^[A-Za-z]:[\\/]/.test(path);
  return absolute && path.toLowerCase().endsWith(PROJECT_SUFFIX) && path.length > PROJECT_SUFFIX.length + 1;
}

/** The one question before a link opens `path`; its placeholders are filled in one pass, so a path holding "{name}" stays as it is. */
export function openQuestion(path: string, deps: Pick<DeepLinkDeps, 'hasChanges' | 'projectName' | 'texts'>): { message: string; title: string } {
  const texts = deps.texts();
  const unsaved = deps.hasChanges();
  const values: Record<string, string> = { path, name: unsaved ? deps.projectName() : '' };
  const message = (unsaved ? texts.openFromLinkUnsaved : texts.openFromLink).replace(/\{(path|name)\}/g, (_, key: string) => values[key]!);
  return { message, title: unsaved ? texts.unsavedTitle : LINK_QUESTION_TITLE };
}

/** Switches to a view or opens the settings by name; anything else is logged and ignored. */
export function navigateTo(name: string, deps: Pick<DeepLinkDeps, 'openSettings' | 'changeMode' | 'reportError'>): void {
  const wanted = name.trim().toLowerCase();
  if (wanted === 'settings') {
    deps.openSettings();
    return;
  }
  if ((MODES as readonly string[]).includes(wanted)) {
    deps.changeMode(wanted as Mode);
    return;
  }
  deps.reportError('deeplink.navigate', `Unknown view: ${name}`);
}

export async function handleDeepLink(link: string, deps: DeepLinkDeps): Promise<void> {
  let url: URL;
  try {
    url = new URL(link);
  } catch (error) {
    deps.reportError('deeplink.parse', error);
    return;
  }
  if (url.protocol !== DEEP_LINK_SCHEME) return;
  const raw = url.hostname !== '' ? url.hostname : url.pathname.replace(/^\/+/, '');
  const action = raw.toLowerCase();
  deps.reportInfo('deeplink', `action=${action}`);

  if (action === 'open') {
    const path = (url.searchParams.get('path') ?? '').trim();
    if (path === '') {
      deps.reportError('deeplink.open', 'missing path');
      return;
    }
    if (!isOpenablePath(path)) {
      deps.reportError('deeplink.open', `refused: not an absolute ${PROJECT_SUFFIX} path: ${JSON.stringify(path)}`);
      return;
    }
    const question = openQuestion(path, deps);
    if (!(await deps.confirm(question.message, question.title))) return;
    await deps.loadFromPath(path);
    return;
  }
  if (action === 'navigate' || action === 'view') {
    navigateTo(url.searchParams.get('view') ?? '', deps);
    return;
  }
  navigateTo(raw, deps);
}
