// The number of configured devices, kept current by the back end's "geraete-aktualisiert" event
// and reloaded whenever the bridge (re)connects.
import { listDevices } from '../../lib/bridge/commands';
import { listen } from '../../lib/bridge/events';
import { reportError } from '../../lib/bridge/report';

export class DeviceCount {
  count = $state<number | null>(null);
  private generation = 0;

  start(): () => void {
    const unlisten = listen('geraete-aktualisiert', () => void this.reload());
    void this.reload();
    return unlisten;
  }

  async reload(): Promise<void> {
    const generation = ++this.generation;
    try {
      const devices = await listDevices();
      // An older answer that arrives after a newer one is dropped.
      if (generation === this.generation) this.count = Array.isArray(devices) ? devices.length : 0;
    } catch (error) {
      reportError('devices.load', error);
    }
  }
}
