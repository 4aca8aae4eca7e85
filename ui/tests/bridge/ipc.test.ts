import { describe, expect, it } from 'vitest';
import { ConnectionClosedError, IpcClient, type IpcSocket } from '../../src/lib/bridge/ipc';

class FakeSocket implements IpcSocket {
  binaryType = 'blob';
  readyState = 0;
  sent: unknown[] = [];
  onopen: ((event: unknown) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onclose: ((event: unknown) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  constructor(
    readonly url: string,
    readonly protocols: string[],
  ) {}
  send(data: string) {
    this.sent.push(JSON.parse(data));
  }
  close() {
    this.readyState = 3;
    this.onclose?.({});
  }
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }
  receive(frame: unknown) {
    this.onmessage?.({ data: typeof frame === 'string' ? frame : JSON.stringify(frame) });
  }
}

function connect(token: string | null = 'ab'.repeat(32)) {
  const sockets: FakeSocket[] = [];
  const timers: (() => void)[] = [];
  const client = new IpcClient({
    url: 'ws://127.0.0.1:9/ipc',
    token,
    createSocket: (url, protocols) => {
      const socket = new FakeSocket(url, protocols);
      sockets.push(socket);
      return socket;
    },
    setTimer: (callback) => timers.push(callback),
  });
  return { client, sockets, timers };
}

describe('IpcClient', () => {
  it('offers the two subprotocols and sends queued calls once the socket opens', async () => {
    const { client, sockets } = connect();
    const answer = client.invoke('list_devices');
    expect(sockets[0]!.protocols).toEqual(['lumavant-ipc.v1', 'auth.' + 'ab'.repeat(32)]);
    expect(sockets[0]!.binaryType).toBe('arraybuffer');
    expect(sockets[0]!.sent).toEqual([]);
    sockets[0]!.open();
    expect(sockets[0]!.sent).toEqual([{ t: 'invoke', id: 1, cmd: 'list_devices', args: {} }]);
    sockets[0]!.receive({ t: 'reply', id: 1, ok: true, value: [{ id: 'd1' }] });
    await expect(answer).resolves.toEqual([{ id: 'd1' }]);
  });

  it('matches replies by id, rejects with the back end error text and decodes byte answers', async () => {
    const { client, sockets } = connect();
    const a = client.invoke('a');
    const socket = sockets[0]!;
    socket.open();
    const b = client.invoke('b');
    const c = client.invoke('read_audio_file', { path: '/x.wav' });
    socket.receive({ t: 'reply', id: 3, ok: true, bytes: 'AQID' });
    socket.receive({ t: 'reply', id: 2, ok: false, error: 'Gerät nicht gefunden' });
    socket.receive({ t: 'reply', id: 1, ok: true, value: 'first' });
    await expect(a).resolves.toBe('first');
    await expect(b).rejects.toBe('Gerät nicht gefunden');
    expect([...((await c) as Uint8Array)]).toEqual([1, 2, 3]);
  });

  it('delivers events by name until unlistened', () => {
    const { client, sockets } = connect();
    const seen: unknown[] = [];
    const unlisten = client.listen('geraete-aktualisiert', (event) => seen.push(event.payload));
    client.listen('other', () => seen.push('wrong'));
    sockets[0]!.open();
    sockets[0]!.receive({ t: 'event', event: 'geraete-aktualisiert', payload: { n: 1 } });
    unlisten();
    sockets[0]!.receive({ t: 'event', event: 'geraete-aktualisiert', payload: { n: 2 } });
    expect(seen).toEqual([{ n: 1 }]);
  });

  it('feeds a channel from binary frames as a view behind the 4-byte id', () => {
    const { client, sockets } = connect();
    const got: number[][] = [];
    const channel = client.createChannel((bytes) => got.push([...bytes]));
    expect(channel.ref).toBe(`__CHANNEL__:${channel.id}`);
    client.invoke('subscribe_led_preview', { channel: channel.ref }).catch(() => {});
    sockets[0]!.open();
    const frame = new Uint8Array([channel.id, 0, 0, 0, 9, 8, 7]);
    sockets[0]!.onmessage!({ data: frame.buffer });
    const other = new Uint8Array([99, 0, 0, 0, 1]);
    sockets[0]!.onmessage!({ data: other.buffer });
    channel.close();
    sockets[0]!.onmessage!({ data: frame.buffer });
    expect(got).toEqual([[9, 8, 7]]);
  });

  it('sends a big frame (a whole show) in a task of its own, with the calls after it behind it in order', async () => {
    const { client, sockets, timers } = connect();
    // Answered by nobody: the close at the end rejects them.
    const call = (cmd: string, args?: Record<string, unknown>) => void client.invoke(cmd, args).catch(() => {});
    call('a');
    sockets[0]!.open();
    const cmds = () => sockets.flatMap((socket) => socket.sent.map((frame) => (frame as { cmd: string }).cmd));
    const show = 'x'.repeat(1 << 20);
    call('set_sequence', { sequenceJson: show });
    call('play_sequence');
    expect(cmds()).toEqual(['a']);
    expect(timers).toHaveLength(1);
    timers.shift()!();
    expect(cmds()).toEqual(['a', 'set_sequence', 'play_sequence']);
    call('b');
    expect(cmds()).toEqual(['a', 'set_sequence', 'play_sequence', 'b']);
    // Two big frames: one task each.
    call('set_sequence', { sequenceJson: show });
    call('set_sequence', { sequenceJson: show });
    call('c');
    timers.shift()!();
    expect(cmds()).toEqual(['a', 'set_sequence', 'play_sequence', 'b', 'set_sequence']);
    timers.shift()!();
    expect(cmds()).toEqual(['a', 'set_sequence', 'play_sequence', 'b', 'set_sequence', 'set_sequence', 'c']);
    call('d');
    expect(cmds().at(-1)).toBe('d');
    // Closed before its task: the call is rejected and nothing goes on a later connection.
    const lost = client.invoke('set_sequence', { sequenceJson: show });
    const later = timers.length;
    sockets[0]!.close();
    await expect(lost).rejects.toBeInstanceOf(ConnectionClosedError);
    timers[later - 1]!();
    expect(cmds().at(-1)).toBe('d');
  });

  it('rejects every pending call when the connection closes, then reconnects for its listeners', async () => {
    const { client, sockets, timers } = connect();
    client.listen('geraete-aktualisiert', () => {});
    const pending = [client.invoke('a'), client.invoke('b')];
    sockets[0]!.open();
    const queuedBeforeOpen = sockets[0]!.sent.length;
    expect(queuedBeforeOpen).toBe(2);
    sockets[0]!.close();
    for (const call of pending) await expect(call).rejects.toBeInstanceOf(ConnectionClosedError);
    expect(timers).toHaveLength(1);
    timers[0]!();
    expect(sockets).toHaveLength(2);
    sockets[1]!.open();
    const again = client.invoke('list_devices');
    sockets[1]!.receive({ t: 'reply', id: 3, ok: true, value: [] });
    await expect(again).resolves.toEqual([]);
  });

  it('refuses calls without a token and never opens a socket', async () => {
    const { client, sockets } = connect(null);
    await expect(client.invoke('list_devices')).rejects.toThrow(/token/);
    expect(sockets).toHaveLength(0);
  });

  it('ignores frames that are not JSON or not known', async () => {
    const { client, sockets } = connect();
    const call = client.invoke('a');
    sockets[0]!.open();
    sockets[0]!.receive('not json');
    sockets[0]!.receive({ t: 'reply', id: 77, ok: true, value: 1 });
    sockets[0]!.receive({ t: 'reply', id: 1, ok: true });
    await expect(call).resolves.toBeNull();
  });
});

describe('IpcClient without a socket', () => {
  it('rejects the call when no socket can be made, and sends nothing stale later', async () => {
    let fail = true;
    const sockets: FakeSocket[] = [];
    const client = new IpcClient({
      url: 'ws://127.0.0.1:9/ipc',
      token: 'ab'.repeat(32),
      createSocket: (url, protocols) => {
        if (fail) throw new Error('refused');
        const socket = new FakeSocket(url, protocols);
        sockets.push(socket);
        return socket;
      },
      setTimer: () => {},
    });
    await expect(client.invoke('a')).rejects.toBeInstanceOf(ConnectionClosedError);
    fail = false;
    const next = client.invoke('b');
    sockets[0]!.open();
    expect(sockets[0]!.sent).toEqual([{ t: 'invoke', id: 2, cmd: 'b', args: {} }]);
    sockets[0]!.receive({ t: 'reply', id: 2, ok: true, value: 1 });
    await expect(next).resolves.toBe(1);
  });
});

describe('the connection state', () => {
  function watched(probe: () => Promise<boolean>, token: string | null = 'cd'.repeat(32)) {
    const sockets: FakeSocket[] = [];
    const timers: (() => void)[] = [];
    const client = new IpcClient({
      url: 'ws://127.0.0.1:9/ipc',
      token,
      createSocket: (url, protocols) => {
        const socket = new FakeSocket(url, protocols);
        sockets.push(socket);
        return socket;
      },
      setTimer: (callback) => timers.push(callback),
      probe,
    });
    const states: string[] = [];
    client.onStateChange((state) => states.push(state));
    return { client, sockets, timers, states };
  }
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

  it('goes from connecting to connected, to reconnecting when lost, and keeps trying', async () => {
    const { client, sockets, timers, states } = watched(async () => false);
    client.listen('geraete-aktualisiert', () => {});
    expect(client.state).toBe('connecting');
    sockets[0]!.open();
    sockets[0]!.close();
    expect(states).toEqual(['connected', 'reconnecting']);
    timers.shift()!();
    sockets[1]!.close();
    await settle();
    expect(states.at(-1)).toBe('unreachable');
    timers.shift()!();
    sockets[2]!.open();
    expect(states.at(-1)).toBe('connected');
  });

  it.each([
    ['the serving server answers: the token is refused', true, 'refused'],
    ['nothing answers: the studio is unreachable', false, 'unreachable'],
  ])('a socket that never opened while %s', async (_case, answers, expected) => {
    const { client, sockets, timers } = watched(async () => answers);
    client.listen('x', () => {});
    sockets[0]!.close();
    await settle();
    expect(client.state).toBe(expected);
    expect(timers).toHaveLength(1);
  });

  it('a probe that answers after the socket opened changes nothing; no token at all is refused', async () => {
    let answer!: (value: boolean) => void;
    const { client, sockets, timers } = watched(() => new Promise<boolean>((resolve) => (answer = resolve)));
    client.listen('x', () => {});
    sockets[0]!.close();
    timers.shift()!();
    sockets[1]!.open();
    answer(true);
    await settle();
    expect(client.state).toBe('connected');
    expect(watched(async () => true, null).client.state).toBe('refused');
  });
});

describe('fetchFromStudio', () => {
  it('sends the session token as a bearer, and nothing without a token', async () => {
    const asked: [string, RequestInit][] = [];
    const options = (token: string | null) => ({
      url: 'ws://127.0.0.1:9/ipc',
      token,
      createSocket: () => {
        throw new Error('no socket in this test');
      },
      fetch: async (path: string, init: RequestInit) => {
        asked.push([path, init]);
        return new Response('x');
      },
    });
    await new IpcClient(options('ab'.repeat(32))).fetchFromStudio('/read/1');
    expect(asked).toEqual([['/read/1', { headers: { Authorization: `Bearer ${'ab'.repeat(32)}` }, cache: 'no-store' }]]);
    await expect(new IpcClient(options(null)).fetchFromStudio('/read/2')).rejects.toThrow(/no IPC token/);
    expect(asked).toHaveLength(1);
  });
});
