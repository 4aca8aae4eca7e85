// What the soundtrack browser tests and benches share: the header of a 16-bit PCM WAV file, a long
// tone written to a file, files that do not decode, and a reading of the soundtrack lane's canvas.
import { createHash, randomBytes } from 'node:crypto';
import { closeSync, ftruncateSync, openSync, writeSync } from 'node:fs';

/** The 44-byte header of 16-bit PCM with `channels` at `rate` and `dataBytes` of samples after it. */
export function wavHeader({ rate, channels, dataBytes }) {
  const head = Buffer.alloc(44);
  head.write('RIFF', 0);
  head.writeUInt32LE(36 + dataBytes, 4);
  head.write('WAVEfmt ', 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20); // PCM
  head.writeUInt16LE(channels, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * channels * 2, 28);
  head.writeUInt16LE(channels * 2, 32);
  head.writeUInt16LE(16, 34);
  head.write('data', 36);
  head.writeUInt32LE(dataBytes, 40);
  return head;
}

/** The drawn colour at lane-canvas coordinates (CSS pixels). */
export const lanePixel = (page, x, y) =>
  page.evaluate(({ x, y }) => {
    const canvas = document.querySelector('[data-testid=soundtrack-canvas]');
    const ratio = canvas.width / canvas.getBoundingClientRect().width;
    const data = canvas.getContext('2d').getImageData(Math.round(x * ratio), Math.round(y * ratio), 1, 1).data;
    return [data[0], data[1], data[2]];
  }, { x, y });

/**
 * Writes `seconds` of 16-bit stereo PCM at `rate` to `path`: a 220-Hz tone, loud for ten seconds
 * and quiet for the next ten, over and over. Written a second at a time.
 */
export function writeToneWav(path, seconds, rate = 48000) {
  const fd = openSync(path, 'w');
  try {
    writeSync(fd, wavHeader({ rate, channels: 2, dataBytes: seconds * rate * 4 }));
    const samples = new Int16Array(rate * 2);
    for (let s = 0; s < seconds; s++) {
      const level = s % 20 < 10 ? 16000 : 4000;
      for (let i = 0; i < rate; i++) samples[2 * i] = samples[2 * i + 1] = Math.round(level * Math.sin((2 * Math.PI * 220 * i) / rate));
      writeSync(fd, new Uint8Array(samples.buffer));
    }
  } finally {
    closeSync(fd);
  }
}

/**
 * Files that pass the studio's check of an audio file's first bytes and do not decode, by name: a
 * head cut after 30 bytes, 0 channels, a rate of 0, and a format tag no decoder knows.
 */
export function undecodableWavs() {
  const sound = Buffer.alloc(4000, 0x40);
  const header = (change) => {
    const head = wavHeader({ rate: 8000, channels: 1, dataBytes: sound.length });
    change(head);
    return Buffer.concat([head, sound]);
  };
  return {
    'cut-head.wav': header(() => {}).subarray(0, 30),
    'no-channels.wav': header((head) => head.writeUInt16LE(0, 22)),
    'rate-zero.wav': header((head) => head.writeUInt32LE(0, 24)),
    'unknown-tag.wav': header((head) => head.writeUInt16LE(0x7777, 20)),
  };
}

/** A file of `size` bytes that starts like a WAV file and holds nothing after its first bytes (sparse). */
export function writeSparseWav(path, size) {
  const fd = openSync(path, 'w');
  try {
    writeSync(fd, Buffer.from('RIFF\x24\0\0\0WAVEfmt ', 'latin1'));
    ftruncateSync(fd, size);
  } finally {
    closeSync(fd);
  }
}

/**
 * A WAV file of `size` bytes whose samples are noise, every MiB of it different, so that a reader
 * that drops, repeats or swaps any part of it is caught: returns the SHA-256 (hex) of the whole file.
 */
export function writeNoiseWav(path, size) {
  const fd = openSync(path, 'w');
  const hash = createHash('sha256');
  try {
    const head = wavHeader({ rate: 48000, channels: 2, dataBytes: size - 44 });
    writeSync(fd, head);
    hash.update(head);
    for (let written = head.length; written < size; ) {
      const block = randomBytes(Math.min(1 << 20, size - written));
      writeSync(fd, block);
      hash.update(block);
      written += block.length;
    }
  } finally {
    closeSync(fd);
  }
  return hash.digest('hex');
}
