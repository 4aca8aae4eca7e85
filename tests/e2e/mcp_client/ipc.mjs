// A minimal WebSocket client of the IPC bridge (text frames only), as the MCP end-to-end test and
// the load benchmark use it: invoke commands and wait for events.
import { randomBytes } from 'node:crypto';
import { connect } from 'node:net';

export function ipcClient({ url, port, token }) {
  const bridgePort = port ?? Number(new URL(url).port);
  const socket = connect(bridgePort, '127.0.0.1');
  const key = randomBytes(16).toString('base64');
  let buffer = Buffer.alloc(0);
  // Chunks that arrived while a large frame is incomplete are joined once it is whole, not on
  // every chunk (a reply of tens of megabytes comes in thousands of them).
  let parked = [];
  let parkedBytes = 0;
  let needed = 0;
  let upgraded = false;
  let closed = false;
  const waiting = new Map();
  const listeners = [];
  socket.on('close', () => (closed = true));
  socket.on('data', (chunk) => {
    if (buffer.length + parkedBytes + chunk.length < needed) {
      parked.push(chunk);
      parkedBytes += chunk.length;
      return;
    }
    buffer = Buffer.concat([buffer, ...parked, chunk]);
    parked = [];
    parkedBytes = 0;
    needed = 0;
    if (!upgraded) {
      const end = buffer.indexOf('\r\n\r\n');
      if (end < 0) return;
      upgraded = true;
      buffer = buffer.subarray(end + 4);
      socket.emit('upgraded');
    }
    while (buffer.length >= 2) {
      let length = buffer[1] & 0x7f;
      let offset = 2;
      if (length === 126) {
        if (buffer.length < 4) return;
        length = buffer.readUInt16BE(2);
        offset = 4;
      } else if (length === 127) {
        if (buffer.length < 10) return;
        length = Number(buffer.readBigUInt64BE(2));
        offset = 10;
      }
      if (buffer.length < offset + length) {
        needed = offset + length;
        return;
      }
      const opcode = buffer[0] & 0x0f;
      const payload = buffer.subarray(offset, offset + length);
      buffer = buffer.subarray(offset + length);
      if (opcode !== 1) continue;
      const text = payload.toString('utf8');
      const frame = JSON.parse(text);
      if (frame.t === 'reply' && waiting.has(frame.id)) {
        waiting.get(frame.id)(frame);
        waiting.delete(frame.id);
      } else if (frame.t === 'event') {
        for (const listener of [...listeners]) listener(frame, text);
      }
    }
  });
  socket.write(
    `GET /ipc HTTP/1.1\r\nHost: 127.0.0.1:${bridgePort}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
      `Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: ${key}\r\n` +
      `Sec-WebSocket-Protocol: lumavant-ipc.v1, auth.${token}\r\n\r\n`,
  );
  let next = 1;
  return {
    ready: new Promise((resolve) => socket.once('upgraded', resolve)),
    invoke(cmd, args) {
      const id = next++;
      const data = Buffer.from(JSON.stringify({ t: 'invoke', id, cmd, args }));
      const mask = randomBytes(4);
      let head;
      if (data.length < 126) {
        head = Buffer.from([0x81, 0x80 | data.length]);
      } else if (data.length < 65536) {
        head = Buffer.from([0x81, 0x80 | 126, data.length >> 8, data.length & 0xff]);
      } else {
        head = Buffer.alloc(10);
        head[0] = 0x81;
        head[1] = 0x80 | 127;
        head.writeBigUInt64BE(BigInt(data.length), 2);
      }
      const masked = Buffer.allocUnsafe(data.length);
      for (let i = 0; i < data.length; i++) masked[i] = data[i] ^ mask[i & 3];
      socket.write(Buffer.concat([head, mask, masked]));
      return new Promise((resolve) => waiting.set(id, resolve));
    },
    /** Resolves with the payload of the next event of that name. */
    event(name) {
      return new Promise((resolve) => {
        const listener = (frame) => {
          if (frame.event !== name) return;
          listeners.splice(listeners.indexOf(listener), 1);
          resolve(frame.payload);
        };
        listeners.push(listener);
      });
    },
    /** Resolves with the whole text of the frame of the next event of that name, as it came. */
    eventText(name) {
      return new Promise((resolve) => {
        const listener = (frame, text) => {
          if (frame.event !== name) return;
          listeners.splice(listeners.indexOf(listener), 1);
          resolve(text);
        };
        listeners.push(listener);
      });
    },
    /** Whether the studio (or `close`) has ended the connection. */
    get closed() {
      return closed;
    },
    close: () => socket.destroy(),
  };
}

/** Invokes `cmd` on a client of `ipcClient` and answers its value; a refusal throws its text. */
export async function call(bridge, cmd, args = {}) {
  const frame = await bridge.invoke(cmd, args);
  if (!frame.ok) throw new Error(String(frame.error));
  return frame.value;
}
