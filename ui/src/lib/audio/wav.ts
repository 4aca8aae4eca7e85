// The sample data of a plain WAV file (integer PCM of 8, 16, 24 or 32 bits, or 32- or 64-bit float,
// also in the extensible form), read without the web view's audio engine, so that a long soundtrack
// can be decoded piece by piece off the page's thread. Anything else (compressed WAV, a broken or
// cut header, another container) answers null: the engine then decides, and words the failure.
//
//   const layout = wavLayout(bytes);                  // { channels: 2, sampleRate: 48000, frames, … }
//   const [left, right] = wavFrames(bytes, layout, 0, 4096);

export interface WavLayout {
  channels: number;
  sampleRate: number;
  /** Whole frames in the data chunk (a chunk cut short counts what is there). */
  frames: number;
  bitsPerSample: number;
  float: boolean;
  /** Byte offset of the first frame. */
  dataOffset: number;
}

const PCM = 1;
const FLOAT = 3;
const EXTENSIBLE = 0xfffe;

const tag = (bytes: Uint8Array, at: number) => String.fromCharCode(bytes[at]!, bytes[at + 1]!, bytes[at + 2]!, bytes[at + 3]!);

/** The layout of a plain WAV file, or null when this reader does not take it. */
export function wavLayout(bytes: Uint8Array): WavLayout | null {
  if (bytes.byteLength < 12 || tag(bytes, 0) !== 'RIFF' || tag(bytes, 8) !== 'WAVE') return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let format: { code: number; channels: number; sampleRate: number; blockAlign: number; bits: number } | null = null;
  // Chunks are word-aligned: an odd size is followed by a pad byte.
  for (let at = 12; at + 8 <= bytes.byteLength; ) {
    const id = tag(bytes, at);
    const size = view.getUint32(at + 4, true);
    const body = at + 8;
    if (id === 'fmt ') {
      if (size < 16 || body + size > bytes.byteLength) return null;
      let code = view.getUint16(body, true);
      if (code === EXTENSIBLE) {
        // The sub-format GUID's first two bytes carry the plain format code.
        if (size < 40) return null;
        code = view.getUint16(body + 24, true);
      }
      format = {
        code,
        channels: view.getUint16(body + 2, true),
        sampleRate: view.getUint32(body + 4, true),
        blockAlign: view.getUint16(body + 12, true),
        bits: view.getUint16(body + 14, true),
      };
    } else if (id === 'data') {
      if (!format || !readable(format)) return null;
      // A recorder that was stopped early may leave the size too large (or 0xFFFFFFFF): what is there counts.
      const available = Math.min(size, bytes.byteLength - body);
      const frames = Math.floor(available / format.blockAlign);
      if (frames === 0) return null;
      return { channels: format.channels, sampleRate: format.sampleRate, frames, bitsPerSample: format.bits, float: format.code === FLOAT, dataOffset: body };
    }
    at = body + size + (size % 2);
  }
  return null;
}

function readable(format: { code: number; channels: number; sampleRate: number; blockAlign: number; bits: number }): boolean {
  if (format.channels === 0 || format.sampleRate === 0) return false;
  const widths = format.code === PCM ? [8, 16, 24, 32] : format.code === FLOAT ? [32, 64] : [];
  return widths.includes(format.bits) && format.blockAlign === (format.bits / 8) * format.channels;
}

/** Frames [start, start + count) of every channel as floats in −1 … 1, one array per channel. */
export function wavFrames(bytes: Uint8Array, layout: WavLayout, start: number, count: number): Float32Array[] {
  const frames = Math.max(0, Math.min(count, layout.frames - start));
  const width = layout.bitsPerSample / 8;
  const stride = width * layout.channels;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const out: Float32Array[] = [];
  for (let c = 0; c < layout.channels; c++) {
    const channel = new Float32Array(frames);
    let at = layout.dataOffset + start * stride + c * width;
    for (let i = 0; i < frames; i++, at += stride) channel[i] = sampleAt(view, at, layout);
    out.push(channel);
  }
  return out;
}

function sampleAt(view: DataView, at: number, layout: WavLayout): number {
  if (layout.float) return layout.bitsPerSample === 32 ? view.getFloat32(at, true) : view.getFloat64(at, true);
  switch (layout.bitsPerSample) {
    case 8:
      return (view.getUint8(at) - 128) / 128;
    case 16:
      return view.getInt16(at, true) / 32768;
    case 24:
      return ((view.getInt8(at + 2) << 16) | (view.getUint8(at + 1) << 8) | view.getUint8(at)) / 8388608;
    default:
      return view.getInt32(at, true) / 2147483648;
  }
}
