export * from './commands';
export * from './events';
export * from './plugins';
export { reportError, reportInfo, messageOf } from './report';
export { decodePreviewFrame, type PreviewFrame } from './preview';
export { transport, setTransport, connectToServingBridge } from './transport';
export type { Transport, ByteChannel, BackendEvent, EventHandler, UnlistenFn } from './ipc';
