import { describe, expect, it } from 'vitest';
import {
  UpdateStore,
  formatBytes,
  progressPercent,
  progressSizes,
  type UpdateDeps,
  type UpdateOffer,
  type UpdateProgress,
} from '../../src/lib/stores/update.svelte';

describe('download progress figures', () => {
  it.each([
    ['512,000 of 2,097,152 bytes', 512000, 2097152, 24, '500 KB / 2.0 MB'],
    ['an unknown size', 512000, 0, 0, null],
    ['nothing yet', 0, 3000, 0, '0 KB / 3 KB'],
    ['just below 1 MiB', 1048575, 1048575, 100, '1024 KB / 1024 KB'],
    ['exactly 1 MiB', 1048576, 10 * 1048576, 10, '1.0 MB / 10.0 MB'],
  ])('%s', (_case, done, total, percent, sizes) => {
    expect(progressPercent(done, total)).toBe(percent);
    expect(progressSizes(done, total)).toBe(sizes);
  });

  it.each([
    [0, '0 KB'],
    [1536, '2 KB'],
    [5 * 1048576 + 524288, '5.5 MB'],
  ])('%d bytes read %s', (bytes, text) => expect(formatBytes(bytes)).toBe(text));
});

const OFFER: UpdateOffer = { rid: 4, version: '1.0.14', body: 'Fixes\n<b>x</b>' };

function harness(options: { offer?: UpdateOffer | null; checkFails?: string; events?: UpdateProgress[]; installFails?: string; restartFails?: string } = {}) {
  const log: string[] = [];
  const seen: { percent: number; sizes: string | null; running: boolean }[] = [];
  let store!: UpdateStore;
  const deps: UpdateDeps = {
    async check() {
      if (options.checkFails) throw new Error(options.checkFails);
      return options.offer ?? null;
    },
    async downloadAndInstall(offer, onProgress) {
      log.push(`install ${offer.rid}`);
      for (const event of options.events ?? []) {
        onProgress(event);
        seen.push({
          percent: store.update_fortschritt_prozent,
          sizes: progressSizes(store.update_fortschritt, store.update_gesamt),
          running: store.update_laeuft,
        });
      }
      if (options.installFails) throw new Error(options.installFails);
    },
    async restart() {
      log.push('restart');
      if (options.restartFails) throw new Error(options.restartFails);
    },
    reportError: (source, error) => log.push(`error ${source}: ${(error as Error).message}`),
    reportInfo: (source, message) => log.push(`info ${source}: ${message}`),
  };
  store = new UpdateStore(deps);
  return { store, log, seen };
}

describe('the update store', () => {
  it('an offer is kept, opens the dialog and is logged; none changes nothing', async () => {
    const offered = harness({ offer: OFFER });
    expect(await offered.store.pruefeUpdate()).toBe('offer');
    expect(offered.store.update_dialog_offen).toBe(true);
    expect(offered.store.update_version).toBe('1.0.14');
    expect(offered.store.update_notes).toBe('Fixes\n<b>x</b>');
    expect(offered.log).toEqual(['info update: Update available: 1.0.14']);
    offered.store.schliesseUpdateDialog();
    expect(offered.store.update_dialog_offen).toBe(false);
    expect(offered.store.update_objekt).toBe(OFFER);

    const none = harness({ offer: null });
    expect(await none.store.pruefeUpdate()).toBe('none');
    expect(none.store.update_dialog_offen).toBe(false);
    expect(none.log).toEqual([]);

    const failing = harness({ checkFails: 'timed out' });
    expect(await failing.store.pruefeUpdate()).toBe('failed');
    expect(failing.store.update_dialog_offen).toBe(false);
    expect(failing.log).toEqual(['error update.check: timed out']);
  });

  it('counts the progress, logs the end and restarts', async () => {
    const { store, log, seen } = harness({
      offer: OFFER,
      events: [
        { event: 'Started', data: { contentLength: 2097152 } },
        { event: 'Progress', data: { chunkLength: 262144 } },
        { event: 'Progress', data: { chunkLength: 249856 } },
        { event: 'Finished' },
      ],
    });
    await store.pruefeUpdate();
    await store.ladeUpdateHerunter();
    expect(seen.map((s) => [s.percent, s.sizes])).toEqual([
      [0, '0 KB / 2.0 MB'],
      [13, '256 KB / 2.0 MB'],
      [24, '500 KB / 2.0 MB'],
      [24, '500 KB / 2.0 MB'],
    ]);
    expect(seen.every((s) => s.running)).toBe(true);
    expect(log.slice(1)).toEqual(['install 4', 'info update: Update downloaded and installed', 'restart']);
    expect(store.update_laeuft).toBe(false);
  });

  it('an unknown size shows 0 % and no figures', async () => {
    const { store, seen } = harness({
      offer: OFFER,
      events: [
        { event: 'Started', data: { contentLength: null } },
        { event: 'Progress', data: { chunkLength: 4096 } },
      ],
    });
    await store.pruefeUpdate();
    await store.ladeUpdateHerunter();
    expect(seen.map((s) => [s.percent, s.sizes])).toEqual([
      [0, null],
      [0, null],
    ]);
  });

  it.each([
    ['a refused package', { installFails: 'update signature refused: bad' }, 'error update.download: update signature refused: bad'],
    ['a failed restart', { restartFails: 'restart failed' }, 'error update.download: restart failed'],
  ])('%s is logged, and the offer and the button stay usable', async (_case, failure, line) => {
    const { store, log } = harness({ offer: OFFER, events: [{ event: 'Started', data: { contentLength: 10 } }], ...failure });
    await store.pruefeUpdate();
    await store.ladeUpdateHerunter();
    expect(log.at(-1)).toBe(line);
    expect(store.update_laeuft).toBe(false);
    expect(store.update_dialog_offen).toBe(true);
    expect(store.update_objekt).toBe(OFFER);
  });

  it('downloads nothing without an offer', async () => {
    const { store, log } = harness();
    await store.ladeUpdateHerunter();
    expect(log).toEqual([]);
  });
});
