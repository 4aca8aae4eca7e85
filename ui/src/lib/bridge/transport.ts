// The one transport the wrappers and stores use. The page's start sets the real client; tests set
// a fake. Nothing else holds a reference to the socket.
import { IpcClient, type IpcSocket, type SocketFactory, type Transport } from './ipc';
import { takeToken, tokenTag } from './token';

let current: Transport | null = null;
let studioTag: string | null = null;

export function transport(): Transport {
  if (!current) throw new Error('the IPC bridge is not set up');
  return current;
}

export function setTransport(next: Transport | null): void {
  current = next;
}

/** A tag of the studio start this page talks to (of its token), or null without a token. */
export function studioStart(): string | null {
  return studioTag;
}

declare global {
  interface Window {
    __LUMAVANT_IPC__?: { token?: unknown };
  }
}

/** Takes the token (dropping the fragment) and connects to the bridge that served this page. */
export function connectToServingBridge(createSocket?: SocketFactory): IpcClient {
  const environment = () => ({
    location: window.location,
    history: window.history,
    sessionStorage: safeSessionStorage(),
    injected: window.__LUMAVANT_IPC__,
  });
  const token = takeToken(environment());
  studioTag = token ? tokenTag(token) : null;
  // The printed address pasted into this tab differs from the page only by its fragment, which
  // loads nothing: a new token in it starts the page again with that token.
  window.addEventListener('hashchange', () => {
    if (!/(^#|&)token=/.test(window.location.hash)) return;
    const next = takeToken(environment());
    if (next && next !== token) window.location.reload();
  });
  const scheme = window.location.protocol === 'https:' ? 'wss:' : 'ws:';
  const client = new IpcClient({
    url: `${scheme}//${window.location.host}/ipc`,
    token,
    createSocket: createSocket ?? ((url, protocols) => new WebSocket(url, protocols) as unknown as IpcSocket),
    // Any HTTP answer, even an error status, means the studio is there.
    probe: () => fetch('/', { method: 'HEAD', cache: 'no-store' }).then(
      () => true,
      () => false,
    ),
  });
  setTransport(client);
  return client;
}

function safeSessionStorage(): Storage | null {
  try {
    return window.sessionStorage;
  } catch {
    return null;
  }
}
