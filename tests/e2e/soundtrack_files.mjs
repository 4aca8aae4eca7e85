// What the soundtrack browser tests share: the header of a 16-bit PCM WAV file, and a reading of
// the soundtrack lane's canvas.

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
