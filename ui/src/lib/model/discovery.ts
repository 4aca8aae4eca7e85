// The controllers the two discovery passes report, as one list for the settings dialog.
export interface AdvatekReply {
  ip_adresse: string;
  mac_adresse?: string;
  modell?: string;
  firmware?: string;
  nickname?: string;
  generation?: string;
  protokoll?: string;
  anzahl_outputs?: number;
}

export interface ArtNetReply {
  ip_adresse: string;
  kurzname?: string;
  langname?: string;
  mac_adresse?: string;
  firmware_version?: number | string;
  universen_eingang?: number[];
  universen_ausgang?: number[];
  anzahl_ports?: number;
  port?: number;
}

export interface DiscoveredDevice {
  quelle: 'Advatek' | 'ArtNet';
  name: string;
  ip_adresse: string;
  typ: string;
  details: string;
  advatek?: AdvatekReply;
  artnet?: ArtNetReply;
}

/** One list of both discoveries: Advatek rows first, then Art-Net nodes at addresses not yet listed. */
export function mergeDiscovered(advatek: AdvatekReply[], artnet: ArtNetReply[]): DiscoveredDevice[] {
  const rows: DiscoveredDevice[] = advatek.map((reply) => ({
    quelle: 'Advatek',
    name: reply.nickname || reply.modell || `Advatek ${reply.ip_adresse}`,
    ip_adresse: reply.ip_adresse,
    typ: reply.protokoll ? `${reply.generation ?? ''} · ${reply.protokoll}` : (reply.generation ?? ''),
    details: reply.firmware ?? '',
    advatek: reply,
  }));
  const listed = new Set(rows.map((row) => row.ip_adresse));
  for (const reply of artnet) {
    if (listed.has(reply.ip_adresse)) continue;
    listed.add(reply.ip_adresse);
    const outputs = reply.universen_ausgang ?? [];
    rows.push({
      quelle: 'ArtNet',
      name: reply.kurzname || `Art-Net ${reply.ip_adresse}`,
      ip_adresse: reply.ip_adresse,
      typ: 'Art-Net',
      details: outputs.length > 0 ? `Uni ${outputs.join(', ')}` : '',
      artnet: reply,
    });
  }
  return rows;
}

/** What the results table shows of a row: the name's tooltip is the Advatek MAC, else the Art-Net
 * long name, else the name; an empty details column reads "—". */
export function discoveryCells(row: DiscoveredDevice): { name: string; tooltip: string; ip: string; typ: string; details: string } {
  return {
    name: row.name,
    tooltip: row.advatek?.mac_adresse || row.artnet?.langname || row.name,
    ip: row.ip_adresse,
    typ: row.typ,
    details: row.details === '' ? '—' : row.details,
  };
}
