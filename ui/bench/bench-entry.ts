// What the bridge benchmark runs in the page: the UI's own bridge client and preview decoder.
export { IpcClient } from '../src/lib/bridge/ipc';
export { decodePreviewFrame } from '../src/lib/bridge/preview';
