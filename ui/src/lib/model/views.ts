// The four views of the main window, in toolbar order, and the tab the browser panel shows for each.
export const MODES = ['control', 'scripts', 'sequencer', 'dmx_monitor'] as const;
export type Mode = (typeof MODES)[number];
export type BrowserTab = 'control' | 'scripts' | 'sequencer';

export function tabForMode(mode: Mode): BrowserTab {
  if (mode === 'scripts') return 'scripts';
  if (mode === 'sequencer') return 'sequencer';
  return 'control';
}
