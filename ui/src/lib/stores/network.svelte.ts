// The network store: the host's adapters, the one the output goes through (kept in web storage),
// and the controllers a discovery on that adapter found. A discovered controller becomes a device
// through the devices store, whose list and routing the adapter choice re-applies.
import * as bridge from '../bridge/commands';
import { reportError } from '../bridge/report';
import type { NetworkInterface } from '../bridge/commands';
import { mergeDiscovered, type AdvatekReply, type ArtNetReply, type DiscoveredDevice } from '../model/discovery';
import type { Device } from '../model/device-math';
import { browserStorage, readText, writeItem, type KeyValueStorage } from '../storage';
import { devices as devicesStore } from './devices.svelte';

export const NETWORK_INTERFACE_KEY = 'lumavant-network-interface';

/** What the network store uses of the devices store. */
export interface DeviceAdder {
  addDevice(name: string, ip: string, port: number): Promise<Device>;
  addUdpProtocolDevice(name: string, ip: string, port: number, protocol: string): Promise<Device>;
  applyConfig(): Promise<void>;
}

export class NetworkStore {
  interfaces = $state.raw<NetworkInterface[]>([]);
  selected_interface = $state<string | null>(null);
  discovered_devices = $state.raw<DiscoveredDevice[]>([]);
  discovery_running = $state(false);

  constructor(
    private readonly storage: KeyValueStorage | null,
    private readonly devices: DeviceAdder,
  ) {
    this.selected_interface = readText(storage, NETWORK_INTERFACE_KEY);
  }

  /** Fetches the adapters; without a known selection the first one is chosen. */
  async loadInterfaces(): Promise<void> {
    try {
      const interfaces = await bridge.listNetworkInterfaces();
      this.interfaces = interfaces;
      const known = interfaces.some((candidate) => candidate.ip_adresse === this.selected_interface);
      if (!known && interfaces.length > 0) await this.setInterface(interfaces[0]!.ip_adresse);
    } catch (error) {
      reportError('devices.interfaces', error);
    }
  }

  async setInterface(ip: string): Promise<void> {
    await bridge.setNetworkInterface(ip);
    this.selected_interface = ip;
    writeItem(this.storage, NETWORK_INTERFACE_KEY, ip);
    await this.devices.applyConfig();
  }

  /** Art-Net and Advatek discovery on the chosen adapter, both at once (each waits 3000 ms). */
  async startDiscovery(): Promise<void> {
    const bindIp = this.selected_interface;
    if (!bindIp) return;
    this.discovery_running = true;
    this.discovered_devices = [];
    const adapter = this.interfaces.find((candidate) => candidate.ip_adresse === bindIp);
    const broadcast = adapter?.broadcast ? adapter.broadcast : null;
    const [artnet, advatek] = await Promise.allSettled([
      bridge.startArtnetDiscovery(bindIp, broadcast),
      bridge.startAdvatekDiscovery(bindIp, broadcast),
    ]);
    if (this.selected_interface !== bindIp) {
      this.discovery_running = false;
      return;
    }
    if (artnet.status === 'rejected') reportError('devices.discovery.artnet', artnet.reason);
    if (advatek.status === 'rejected') reportError('devices.discovery.advatek', advatek.reason);
    this.discovered_devices = mergeDiscovered(
      advatek.status === 'fulfilled' ? ((advatek.value ?? []) as unknown as AdvatekReply[]) : [],
      artnet.status === 'fulfilled' ? ((artnet.value ?? []) as unknown as ArtNetReply[]) : [],
    );
    this.discovery_running = false;
  }

  /** A discovered controller becomes a device of the protocol it speaks. */
  async addDiscoveredDevice(row: DiscoveredDevice): Promise<Device> {
    if (row.advatek) {
      const protocol = row.advatek.protokoll ?? '';
      if (protocol === 'Art-Net') return this.devices.addDevice(row.name, row.ip_adresse, 6454);
      if (protocol !== '' && protocol !== 'sACN') {
        reportError('devices.addDiscovered', `Unknown Advatek protocol '${protocol}' for ${row.ip_adresse} — defaulting to sACN`);
      }
      return this.devices.addUdpProtocolDevice(row.name, row.ip_adresse, 5568, 'Sacn');
    }
    return this.devices.addDevice(row.name, row.ip_adresse, row.artnet?.port ?? 6454);
  }
}

export const network = new NetworkStore(browserStorage(), devicesStore);
