// The one transport the wrappers and stores use. The page's start sets the real client; tests set
// a fake. Nothing else holds a reference to the socket.
import { IpcClient, type IpcSocket, type SocketFactory, type Transport } from './ipc';
import { takeToken } from './token';

let current: Transport | null = null;

export function transport(): Transport {
  if (!current) throw new Error('the IPC bridge is not set up');
  return current;
}

export function setTransport(next: Transport | null): void {
  current = next;
}

declare global {
  interface Window {
    __LUMAVANT_IPC__?: { token?: unknown };
  }
}

/** Takes the token (dropping the fragment) and connects to the bridge that served this page. */
export function connectToServingBridge(createSocket?: SocketFactory): IpcClient {
  const token = takeToken({
    location: window.location,
    history: window.history,
    sessionStorage: safeSessionStorage(),
    injected: window.__LUMAVANT_IPC__,
  });
  const scheme = window.location.protocol === 'https:' ? 'wss:' : 'ws:';
  const client = new IpcClient({
    url: `${scheme}//${window.location.host}/ipc`,
    token,
    createSocket: createSocket ?? ((url, protocols) => new WebSocket(url, protocols) as unknown as IpcSocket),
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
