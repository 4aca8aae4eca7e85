// The WebSocket client of the studio's IPC bridge: the only code in the UI that touches the wire.
//
// One connection to ws://<host>/ipc, opened with the subprotocols "lumavant-ipc.v1" and
// "auth.<token>". Text frames are compact JSON:
//   out  {"t":"invoke","id":N,"cmd":"name","args":{…}}
//   in   {"t":"reply","id":N,"ok":true,"value":…} | {"t":"reply","id":N,"ok":true,"bytes":"<base64>"}
//        {"t":"reply","id":N,"ok":false,"error":…} | {"t":"event","event":"name","payload":…}
// A byte channel travels in the arguments as "__CHANNEL__:<n>"; its messages arrive as binary
// frames: n as 4 bytes little-endian, then the bytes.
//
// The socket is injected, so the client runs in Node tests against a fake.
//
// The client also tells what became of the connection: a socket that closes without ever opening
// was either refused (the server that served the page still answers: the token is not the one of
// this studio start) or not answered at all (the studio is gone); `probe` asks the serving server.
// It keeps trying in both cases, as long as anyone listens.

export const IPC_SUBPROTOCOL = 'lumavant-ipc.v1';
export const CHANNEL_PREFIX = '__CHANNEL__:';

/** The part of the browser's WebSocket the client uses. */
export interface IpcSocket {
  binaryType: string;
  readonly readyState: number;
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onclose: ((event: unknown) => void) | null;
  onerror: ((event: unknown) => void) | null;
  send(data: string): void;
  close(code?: number, reason?: string): void;
}

export type SocketFactory = (url: string, protocols: string[]) => IpcSocket;

/** An event of the back end as listeners receive it; the UI reads only `payload`. */
export interface BackendEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler<T = unknown> = (event: BackendEvent<T>) => void;
export type UnlistenFn = () => void;

/** A byte channel made by the UI and handed to a command as an argument. */
export interface ByteChannel {
  readonly id: number;
  /** The argument value that names this channel: "__CHANNEL__:<id>". */
  readonly ref: string;
  close(): void;
}

/** What the stores and wrappers need of the transport; tests supply a fake. */
export interface Transport {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: EventHandler<T>): UnlistenFn;
  /** The handler gets a view of each message's bytes, valid until the handler returns or longer. */
  createChannel(onMessage: (bytes: Uint8Array) => void): ByteChannel;
  /**
   * A GET of a path the studio offered on its own origin (a file read), with the session's token;
   * absent where the transport has no such reads.
   */
  fetchFromStudio?(path: string): Promise<Response>;
}

/**
 * connecting: the first socket is being opened; connected; reconnecting: an open connection was
 * lost; refused: the bridge does not accept the token (or there is none); unreachable: the studio
 * does not answer.
 */
export type ConnectionState = 'connecting' | 'connected' | 'reconnecting' | 'refused' | 'unreachable';

export class ConnectionClosedError extends Error {
  constructor() {
    super('IPC connection closed');
    this.name = 'ConnectionClosedError';
  }
}

const OPEN = 1;
/** Frames of at least this many characters go out in a task of their own (see `send`). */
const BIG_FRAME = 1 << 20;

interface Pending {
  resolve(value: unknown): void;
  reject(reason: unknown): void;
}

export interface IpcClientOptions {
  url: string;
  token: string | null;
  createSocket: SocketFactory;
  /** Delays before reconnect attempts while listeners wait for events; the last one repeats. */
  reconnectDelaysMs?: number[];
  setTimer?: (callback: () => void, ms: number) => unknown;
  /** Whether the server that served the page answers at all; without one a failed socket counts as no answer. */
  probe?: () => Promise<boolean>;
  /** The page's fetch, for fetchFromStudio; the global one when absent. */
  fetch?: (path: string, init: RequestInit) => Promise<Response>;
}

export class IpcClient implements Transport {
  private socket: IpcSocket | null = null;
  private opened = false;
  private outbox: string[] = [];
  /** Frames held for a task of their own behind a big one, in the order of their calls. */
  private later: string[] = [];
  private nextCallId = 1;
  private nextChannelId = 1;
  private nextListenerId = 1;
  private readonly pending = new Map<number, Pending>();
  private readonly listeners = new Map<string, Map<number, EventHandler>>();
  private readonly channels = new Map<number, (bytes: Uint8Array) => void>();
  private readonly connectionListeners = new Set<(open: boolean) => void>();
  private reconnectAttempt = 0;
  private reconnectScheduled = false;
  private currentState: ConnectionState;
  private readonly stateListeners = new Set<(state: ConnectionState) => void>();
  /** Counts failed attempts, so that a probe answering late does not overwrite a newer state. */
  private failures = 0;

  constructor(private readonly options: IpcClientOptions) {
    this.currentState = options.token ? 'connecting' : 'refused';
  }

  invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    if (!this.options.token) return Promise.reject(new Error('no IPC token: open the page with #token=<hex>'));
    const id = this.nextCallId++;
    const frame = JSON.stringify({ t: 'invoke', id, cmd, args });
    return new Promise<T>((resolve, reject) => {
      this.pending.set(id, { resolve: resolve as (value: unknown) => void, reject });
      this.send(frame);
    });
  }

  fetchFromStudio(path: string): Promise<Response> {
    if (!this.options.token) return Promise.reject(new Error('no IPC token: open the page with #token=<hex>'));
    const fetchFn = this.options.fetch ?? ((input: string, init: RequestInit) => fetch(input, init));
    return fetchFn(path, { headers: { Authorization: `Bearer ${this.options.token}` }, cache: 'no-store' });
  }

  listen<T = unknown>(event: string, handler: EventHandler<T>): UnlistenFn {
    const id = this.nextListenerId++;
    let forEvent = this.listeners.get(event);
    if (!forEvent) {
      forEvent = new Map();
      this.listeners.set(event, forEvent);
    }
    forEvent.set(id, handler as EventHandler);
    if (this.options.token) this.ensureSocket();
    return () => {
      const current = this.listeners.get(event);
      if (!current) return;
      current.delete(id);
      if (current.size === 0) this.listeners.delete(event);
    };
  }

  createChannel(onMessage: (bytes: Uint8Array) => void): ByteChannel {
    const id = this.nextChannelId++;
    if (this.nextChannelId > 0xffffffff) this.nextChannelId = 1;
    this.channels.set(id, onMessage);
    return {
      id,
      ref: CHANNEL_PREFIX + id,
      close: () => {
        this.channels.delete(id);
      },
    };
  }

  /** Called with true when a connection opens and false when it closes. */
  onConnectionChange(listener: (open: boolean) => void): UnlistenFn {
    this.connectionListeners.add(listener);
    return () => this.connectionListeners.delete(listener);
  }

  get connected(): boolean {
    return this.opened;
  }

  get state(): ConnectionState {
    return this.currentState;
  }

  /** Called with every new state. */
  onStateChange(listener: (state: ConnectionState) => void): UnlistenFn {
    this.stateListeners.add(listener);
    return () => this.stateListeners.delete(listener);
  }

  private setState(next: ConnectionState): void {
    if (next === this.currentState) return;
    this.currentState = next;
    for (const listener of [...this.stateListeners]) listener(next);
  }

  private send(frame: string): void {
    this.ensureSocket();
    // No socket could be made: the call was rejected with the others.
    if (!this.socket) return;
    if (!this.opened || this.socket.readyState !== OPEN) {
      this.outbox.push(frame);
      return;
    }
    // A big frame (a whole show) costs the browser about what its text cost to make: it goes out in
    // a task of its own, so that the page answers between the two. Every frame after it waits
    // behind it, so that the back end hears the calls in the order they were made.
    if (this.later.length === 0 && frame.length < BIG_FRAME) {
      this.socket.send(frame);
      return;
    }
    this.later.push(frame);
    if (this.later.length === 1) this.sendLater(this.socket);
  }

  /** The held frames in the next task, up to the second big one; that and the rest in the task after it. */
  private sendLater(socket: IpcSocket): void {
    const setTimer = this.options.setTimer ?? ((callback: () => void, ms: number) => setTimeout(callback, ms));
    setTimer(() => {
      // A connection that closed meanwhile rejected these calls already.
      if (this.socket !== socket || socket.readyState !== OPEN) return;
      let sentBig = false;
      while (this.later.length > 0) {
        const big = this.later[0]!.length >= BIG_FRAME;
        if (big && sentBig) break;
        socket.send(this.later.shift()!);
        sentBig ||= big;
      }
      if (this.later.length > 0) this.sendLater(socket);
    }, 0);
  }

  private ensureSocket(): void {
    if (this.socket || !this.options.token) return;
    let socket: IpcSocket;
    try {
      socket = this.options.createSocket(this.options.url, [IPC_SUBPROTOCOL, 'auth.' + this.options.token]);
    } catch {
      this.handleClose(null);
      return;
    }
    socket.binaryType = 'arraybuffer';
    this.socket = socket;
    socket.onopen = () => {
      if (this.socket !== socket) return;
      this.opened = true;
      this.reconnectAttempt = 0;
      const queued = this.outbox;
      this.outbox = [];
      for (const frame of queued) socket.send(frame);
      this.setState('connected');
      for (const listener of this.connectionListeners) listener(true);
    };
    socket.onmessage = (event) => {
      if (this.socket === socket) this.handleMessage(event.data);
    };
    socket.onclose = () => this.handleClose(socket);
    socket.onerror = () => {
      // A close event always follows; the pending calls are rejected there.
    };
  }

  private handleMessage(data: unknown): void {
    if (typeof data === 'string') {
      this.handleText(data);
    } else if (data instanceof ArrayBuffer) {
      this.handleBinary(data);
    }
  }

  private handleText(text: string): void {
    let frame: Record<string, unknown>;
    try {
      frame = JSON.parse(text) as Record<string, unknown>;
    } catch {
      return;
    }
    if (frame.t === 'reply' && typeof frame.id === 'number') {
      const call = this.pending.get(frame.id);
      if (!call) return;
      this.pending.delete(frame.id);
      if (frame.ok === true) {
        call.resolve(typeof frame.bytes === 'string' ? decodeBase64(frame.bytes) : (frame.value ?? null));
      } else {
        call.reject(frame.error ?? 'unknown error');
      }
    } else if (frame.t === 'event' && typeof frame.event === 'string') {
      const forEvent = this.listeners.get(frame.event);
      if (!forEvent) return;
      for (const [id, handler] of [...forEvent]) {
        handler({ event: frame.event, id, payload: frame.payload ?? null });
      }
    }
  }

  private handleBinary(buffer: ArrayBuffer): void {
    if (buffer.byteLength < 4) return;
    const id = new DataView(buffer).getUint32(0, true);
    const handler = this.channels.get(id);
    if (handler) handler(new Uint8Array(buffer, 4));
  }

  private handleClose(socket: IpcSocket | null): void {
    if (socket && this.socket !== socket) return;
    const wasOpen = this.opened;
    this.socket = null;
    this.opened = false;
    this.outbox = [];
    this.later = [];
    // Channels live on the connection: the back end forgets them with it.
    this.channels.clear();
    const calls = [...this.pending.values()];
    this.pending.clear();
    for (const call of calls) call.reject(new ConnectionClosedError());
    if (wasOpen) {
      this.setState('reconnecting');
      for (const listener of this.connectionListeners) listener(false);
    } else {
      void this.explainFailure();
    }
    if (this.listeners.size > 0 || this.connectionListeners.size > 0 || this.stateListeners.size > 0) this.scheduleReconnect();
  }

  /** A socket that never opened: refused when the serving server still answers, else unreachable. */
  private async explainFailure(): Promise<void> {
    const failure = ++this.failures;
    let answered = false;
    try {
      answered = this.options.probe ? await this.options.probe() : false;
    } catch {
      answered = false;
    }
    if (failure !== this.failures || this.opened) return;
    this.setState(answered ? 'refused' : 'unreachable');
  }

  private scheduleReconnect(): void {
    if (this.reconnectScheduled) return;
    const delays = this.options.reconnectDelaysMs ?? [250, 500, 1000, 2000, 5000];
    const delay = delays[Math.min(this.reconnectAttempt, delays.length - 1)] ?? 1000;
    this.reconnectAttempt++;
    this.reconnectScheduled = true;
    const setTimer = this.options.setTimer ?? ((callback: () => void, ms: number) => setTimeout(callback, ms));
    setTimer(() => {
      this.reconnectScheduled = false;
      this.ensureSocket();
    }, delay);
  }
}

export function decodeBase64(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
