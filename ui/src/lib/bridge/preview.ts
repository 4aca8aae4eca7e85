// One message of the LED preview channel, all numbers little-endian:
//   0      format version (1)
//   1      flags (unused here)      2-3  zero
//   4-7    LED count n (u32)        8-15 frame time in ms (u64)
//   16…    n triples R, G, B; anything behind them is ignored
export const PREVIEW_HEADER_BYTES = 16;
export const PREVIEW_FORMAT_VERSION = 1;

export interface PreviewFrame {
  ledCount: number;
  timeMs: number;
  /** A view of exactly 3 × ledCount bytes of the message, not a copy. */
  pixels: Uint8Array;
}

/** The frame in `message`, or null when the message is too short or of another version. */
export function decodePreviewFrame(message: Uint8Array): PreviewFrame | null {
  if (message.byteLength < PREVIEW_HEADER_BYTES) return null;
  if (message[0] !== PREVIEW_FORMAT_VERSION) return null;
  const view = new DataView(message.buffer, message.byteOffset, message.byteLength);
  const ledCount = view.getUint32(4, true);
  const timeMs = Number(view.getBigUint64(8, true));
  const pixelBytes = ledCount * 3;
  if (message.byteLength < PREVIEW_HEADER_BYTES + pixelBytes) return null;
  const pixels = new Uint8Array(message.buffer, message.byteOffset + PREVIEW_HEADER_BYTES, pixelBytes);
  return { ledCount, timeMs, pixels };
}
