// The soundtrack's decode worker: reads a WAV file's samples and peaks off the page's thread.
import type { FromWorker, ToWorker } from './decode-messages';
import { decodeInPieces } from './wav-pieces';

const scope = self as unknown as {
  postMessage(message: FromWorker, transfer: Transferable[]): void;
  onmessage: ((event: MessageEvent<ToWorker>) => void) | null;
};

let waiting: (() => void)[] = [];
let pending = 0;

function taken(): Promise<void> {
  if (pending > 0) {
    pending--;
    return Promise.resolve();
  }
  return new Promise((resolve) => waiting.push(resolve));
}

scope.onmessage = (event) => {
  const message = event.data;
  if (message.kind === 'taken') {
    const next = waiting.shift();
    if (next) next();
    else pending++;
    return;
  }
  waiting = [];
  pending = 0;
  decodeInPieces(message.bytes, message.peakCount, { send: (reply, transfer) => scope.postMessage(reply, transfer), taken }).catch((error: unknown) =>
    scope.postMessage({ kind: 'failed', message: error instanceof Error ? error.message : String(error) }, []),
  );
};
scope.postMessage({ kind: 'ready' }, []);
