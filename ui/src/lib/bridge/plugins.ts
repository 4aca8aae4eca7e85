// The platform operations the UI calls, as "plugin:<name>|<op>" commands on the bridge. The shell
// refuses every operation it does not register. What each one takes:
//   dialog|open     {options: {title?, filters: [{name, extensions}], multiple: false, directory: false}}
//                   → a path or null (cancelled); fails with FILE_DIALOGS_NEED_THE_WINDOW without a window
//   dialog|save     {options: {title?, defaultPath?, filters}} → a path or null
//   dialog|confirm  {message, options: {title, kind: "warning"}} → true when confirmed
//   shell|open      {path: url} → (unused); every link that leaves the page goes here
//   app|maker_links {} → {website, help, support}, "" where the build names none
//   updater|check   {timeout: ms} → null or {rid, version, body?, date?}
//   updater|download_and_install  {rid, onEvent: "__CHANNEL__:<n>"}; each channel message is the
//                   UTF-8 JSON {event: "Started", data: {contentLength}} | {event: "Progress",
//                   data: {chunkLength}} | {event: "Finished"}; resolves when installed
//   process|restart {} ; app|version {} → "1.0.13"
//   window|set_title {label: "main", value}; window|destroy {label: "main"}
// The window's close request arrives as the event "window-close-requested" (payload {label}).
import { transport } from './transport';
import type { UnlistenFn } from './ipc';
import { messageOf } from './report';

export interface DialogFilter {
  name: string;
  extensions: string[];
}
export interface OpenDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  directory?: boolean;
}
export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

const plugin = <T>(name: string, op: string, args: Record<string, unknown> = {}) =>
  transport().invoke<T>(`plugin:${name}|${op}`, args);

export const PROJECT_FILTER: DialogFilter = { name: 'Lumavant Projekt', extensions: ['lumavant'] };

/** The shell's error for a file dialog where no window can show one (a browser on --headless). */
export const FILE_DIALOGS_NEED_THE_WINDOW = 'Dateidialoge gibt es nur im Studiofenster';

/** A file dialog that could not be shown: not the user's cancel, which answers null. */
export class FileDialogsUnavailableError extends Error {
  constructor() {
    super(FILE_DIALOGS_NEED_THE_WINDOW);
    this.name = 'FileDialogsUnavailableError';
  }
}

const unavailableListeners = new Set<() => void>();

/**
 * Runs `listener` whenever a file dialog fails for want of the window, so that the frame tells the
 * user once, in one place, whatever asked for the dialog. Answers the unsubscribe.
 */
export function whenFileDialogsUnavailable(listener: () => void): () => void {
  unavailableListeners.add(listener);
  return () => unavailableListeners.delete(listener);
}

async function fileDialog(op: 'open' | 'save', args: Record<string, unknown>): Promise<string | null> {
  let answer: unknown;
  try {
    answer = await plugin<unknown>('dialog', op, args);
  } catch (error) {
    if (messageOf(error) !== FILE_DIALOGS_NEED_THE_WINDOW) throw error;
    for (const listener of [...unavailableListeners]) listener();
    throw new FileDialogsUnavailableError();
  }
  return typeof answer === 'string' ? answer : null;
}

export const openDialog = (options: OpenDialogOptions) =>
  fileDialog('open', { options: { ...options, multiple: false, directory: options.directory ?? false } });

export const saveDialog = (options: SaveDialogOptions) => fileDialog('save', { options });

export async function confirmDialog(message: string, title: string): Promise<boolean> {
  const answer = await plugin<unknown>('dialog', 'confirm', { message, options: { title, kind: 'warning' } });
  return answer === true;
}

export const openInBrowser = (url: string) => plugin<null>('shell', 'open', { path: url });

/** The maker's addresses this build links to; an empty one means the link is left out. */
export interface MakerLinks {
  website: string;
  help: string;
  /** An e-mail address, without "mailto:". */
  support: string;
  /** The host the update check asks; empty when this build checks for no updates. */
  updateServer: string;
}

export async function makerLinks(): Promise<MakerLinks> {
  const answer = await plugin<unknown>('app', 'maker_links');
  const record = (answer && typeof answer === 'object' ? answer : {}) as Record<string, unknown>;
  const text = (value: unknown) => (typeof value === 'string' ? value : '');
  return { website: text(record.website), help: text(record.help), support: text(record.support), updateServer: text(record.updateServer) };
}

export interface UpdateOffer {
  rid: number;
  version: string;
  body?: string | null;
  date?: string | null;
  [key: string]: unknown;
}
export type UpdateProgress =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export const UPDATE_CHECK_TIMEOUT_MS = 30000;
export const checkForUpdate = () => plugin<UpdateOffer | null>('updater', 'check', { timeout: UPDATE_CHECK_TIMEOUT_MS });

export async function downloadAndInstall(offer: UpdateOffer, onProgress: (progress: UpdateProgress) => void): Promise<void> {
  const decoder = new TextDecoder();
  const channel = transport().createChannel((bytes) => {
    try {
      onProgress(JSON.parse(decoder.decode(bytes)) as UpdateProgress);
    } catch {
      // A progress message that is not JSON is skipped.
    }
  });
  try {
    await plugin<null>('updater', 'download_and_install', { rid: offer.rid, onEvent: channel.ref });
  } finally {
    channel.close();
  }
}

export const restartApp = () => plugin<null>('process', 'restart');
export const appVersion = () => plugin<string>('app', 'version');
export const setWindowTitle = (title: string) => plugin<null>('window', 'set_title', { label: 'main', value: title });
export const destroyWindow = () => plugin<null>('window', 'destroy', { label: 'main' });

export const CLOSE_REQUEST_EVENT = 'window-close-requested';

export interface CloseRequest {
  preventDefault(): void;
  readonly defaultPrevented: boolean;
}

/** Runs `handler` on every close request of the window; an unprevented request destroys it. */
export function onCloseRequested(handler: (request: CloseRequest) => void | Promise<void>): UnlistenFn {
  return transport().listen(CLOSE_REQUEST_EVENT, async () => {
    let prevented = false;
    const request: CloseRequest = {
      preventDefault: () => {
        prevented = true;
      },
      get defaultPrevented() {
        return prevented;
      },
    };
    try {
      await handler(request);
    } catch {
      // A failing handler does not keep the window open.
    }
    if (!prevented) await destroyWindow().catch(() => {});
  });
}
