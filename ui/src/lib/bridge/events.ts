// The back end's events, listened to by name. Each listener gets {event, id, payload}.
import { transport } from './transport';
import type { EventHandler, UnlistenFn } from './ipc';

export const BACKEND_EVENTS = [
  'geraete-aktualisiert',
  'effekt-gestartet',
  'effekt-gestoppt',
  'parameter-geaendert',
  'sequence-state',
  'sequence-replaced',
  'render-stats',
  'dmx-monitor',
  'script-error',
  'master-brightness',
  'menu-action',
  'deep-link-pending',
  'export-progress',
] as const;

// "export-progress": how far a running export is. phase "render" with the frames rendered so far
// (reported about once per hundredth), then "write" once the file is being written; `path`, the
// export's target, comes with its first event only (followExportProgress follows it).
export type { ExportProgressReport as ExportProgress } from '../model/export-dialog';

export type BackendEventName = (typeof BACKEND_EVENTS)[number];

export function listen<T = unknown>(event: BackendEventName | string, handler: EventHandler<T>): UnlistenFn {
  return transport().listen<T>(event, handler);
}
