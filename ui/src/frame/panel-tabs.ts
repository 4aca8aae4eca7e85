// The one tab the browser panel's header shows in each view (labels English in both languages).
import type { Mode } from '../lib/model/views';

export interface PanelTab {
  id: string;
  label: string;
}

export function browserTabFor(mode: Mode): PanelTab {
  switch (mode) {
    case 'sequencer':
      return { id: 'sequencer', label: 'Sequencer' };
    case 'dmx_monitor':
      return { id: 'control', label: 'Devices' };
    case 'scripts':
      return { id: 'scripts', label: 'Scripts' };
    default:
      return { id: 'control', label: 'Control' };
  }
}

/** The properties panel shows in the control view only (and while it is switched on). */
export function showsProperties(mode: Mode, visible: boolean): boolean {
  return visible && mode !== 'sequencer' && mode !== 'dmx_monitor' && mode !== 'scripts';
}
