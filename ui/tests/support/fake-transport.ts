// A transport that records every call and answers from per-command handlers; a handler may return
// a promise that the test settles later to interleave calls.
import type { BackendEvent, ByteChannel, EventHandler, Transport, UnlistenFn } from '../../src/lib/bridge/ipc';

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

type Answer = (args: Record<string, unknown>) => unknown;

export class FakeTransport implements Transport {
  calls: Call[] = [];
  channels = new Map<number, (bytes: Uint8Array) => void>();
  private answers = new Map<string, Answer>();
  private listeners = new Map<string, Set<EventHandler>>();
  private nextChannel = 1;

  answer(cmd: string, answer: Answer): this {
    this.answers.set(cmd, answer);
    return this;
  }

  callsOf(cmd: string): Call[] {
    return this.calls.filter((call) => call.cmd === cmd);
  }

  invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    this.calls.push({ cmd, args });
    const answer = this.answers.get(cmd);
    try {
      return Promise.resolve(answer ? answer(args) : null) as Promise<T>;
    } catch (error) {
      return Promise.reject(error);
    }
  }

  listen<T>(event: string, handler: EventHandler<T>): UnlistenFn {
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    set.add(handler as EventHandler);
    return () => set.delete(handler as EventHandler);
  }

  emit(event: string, payload: unknown): void {
    for (const handler of this.listeners.get(event) ?? []) handler({ event, id: 0, payload } as BackendEvent);
  }

  createChannel(onMessage: (bytes: Uint8Array) => void): ByteChannel {
    const id = this.nextChannel++;
    this.channels.set(id, onMessage);
    return { id, ref: `__CHANNEL__:${id}`, close: () => this.channels.delete(id) };
  }
}

/** A promise with its settle functions outside. */
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** A key-value storage in memory; `failReads`/`failWrites` make it throw like a blocked storage. */
export class MemoryStorage {
  items = new Map<string, string>();
  failReads = false;
  failWrites = false;
  constructor(initial: Record<string, string> = {}) {
    for (const [key, value] of Object.entries(initial)) this.items.set(key, value);
  }
  getItem(key: string): string | null {
    if (this.failReads) throw new Error('storage blocked');
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    if (this.failWrites) throw new Error('quota exceeded');
    this.items.set(key, value);
  }
}

/** The root element's attributes, style properties and classes. */
export class FakeRoot {
  attributes = new Map<string, string>();
  properties = new Map<string, string>();
  classes = new Set<string>();
  setAttribute(name: string, value: string) {
    this.attributes.set(name, value);
  }
  style = { setProperty: (name: string, value: string) => void this.properties.set(name, value) };
  classList = {
    toggle: (name: string, force?: boolean) => {
      const on = force ?? !this.classes.has(name);
      if (on) this.classes.add(name);
      else this.classes.delete(name);
      return on;
    },
  };
}
