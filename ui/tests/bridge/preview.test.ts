import { describe, expect, it } from 'vitest';
import { decodePreviewFrame } from '../../src/lib/bridge/preview';
import { LedStateStore } from '../../src/lib/stores/led-state.svelte';

function message(version: number, ledCount: number, pixelBytes: number, timeMs = 1234): Uint8Array {
  const bytes = new Uint8Array(16 + pixelBytes);
  const view = new DataView(bytes.buffer);
  bytes[0] = version;
  view.setUint32(4, ledCount, true);
  view.setBigUint64(8, BigInt(timeMs), true);
  for (let i = 0; i < pixelBytes; i++) bytes[16 + i] = (i * 7) & 0xff;
  return bytes;
}

describe('decodePreviewFrame', () => {
  it.each([
    ['15 bytes', message(1, 0, 0).subarray(0, 15)],
    ['version 2', message(2, 10, 30)],
    ['10 LEDs with 29 pixel bytes', message(1, 10, 29)],
  ])('drops %s', (_name, bytes) => {
    expect(decodePreviewFrame(bytes)).toBeNull();
  });

  it('uses the first 30 of 40 pixel bytes for 10 LEDs, as a view without copying', () => {
    const bytes = message(1, 10, 40, 987654321);
    const frame = decodePreviewFrame(bytes);
    expect(frame).not.toBeNull();
    expect(frame!.ledCount).toBe(10);
    expect(frame!.timeMs).toBe(987654321);
    expect(frame!.pixels.byteLength).toBe(30);
    expect(frame!.pixels.buffer).toBe(bytes.buffer);
    expect(frame!.pixels.byteOffset).toBe(16);
    expect([...frame!.pixels]).toEqual([...bytes.subarray(16, 46)]);
  });

  it('reads a frame that sits inside a larger buffer (a channel message behind its 4-byte id)', () => {
    const inner = message(1, 2, 6);
    const wire = new Uint8Array(4 + inner.length);
    wire.set(inner, 4);
    const frame = decodePreviewFrame(wire.subarray(4));
    expect(frame?.ledCount).toBe(2);
    expect([...frame!.pixels]).toEqual([...inner.subarray(16, 22)]);
  });

  it('accepts zero LEDs', () => {
    expect(decodePreviewFrame(message(1, 0, 0))?.pixels.byteLength).toBe(0);
  });
});

describe('preview store frames', () => {
  it('keeps the last good frame when a bad message follows', () => {
    const store = new LedStateStore();
    store.receive(message(1, 2, 6));
    const kept = store.preview_pixels;
    store.receive(message(2, 2, 6));
    store.receive(message(1, 3, 6));
    expect(store.preview_pixels).toBe(kept);
    expect(store.preview_led_count).toBe(2);
    expect(store.frames_received).toBe(1);
  });
});
