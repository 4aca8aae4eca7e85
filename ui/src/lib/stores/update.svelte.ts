// The update store: the offer of the last update check, whether its dialog is open, and the
// download's progress. The signature of a package is checked by the back end before anything is
// replaced; here a refused package is one more failure to log, after which the button works again.
//
//   await update.pruefeUpdate();          // an offer opens the dialog
//   await update.ladeUpdateHerunter();    // progress fills in; success restarts the program
import {
  checkForUpdate,
  downloadAndInstall,
  restartApp,
  type UpdateOffer,
  type UpdateProgress,
} from '../bridge/plugins';
import { reportError, reportInfo } from '../bridge/report';

export type { UpdateOffer, UpdateProgress };
export type UpdateCheck = 'offer' | 'none' | 'failed';

export interface UpdateDeps {
  check(): Promise<UpdateOffer | null>;
  downloadAndInstall(offer: UpdateOffer, onProgress: (progress: UpdateProgress) => void): Promise<void>;
  restart(): Promise<unknown>;
  reportError(source: string, error: unknown): void;
  reportInfo(source: string, message: string): void;
}

const KIB = 1024;
const MIB = 1024 * 1024;

/** Below 1 MiB as whole kilobytes ("500 KB"), else megabytes with one decimal ("2.0 MB"). */
export function formatBytes(bytes: number): string {
  return bytes < MIB ? `${Math.round(bytes / KIB)} KB` : `${(bytes / MIB).toFixed(1)} MB`;
}

/** 0 while the total is not known. */
export function progressPercent(done: number, total: number): number {
  return total > 0 ? Math.round((done / total) * 100) : 0;
}

/** "500 KB / 2.0 MB", or null while the total is not known. */
export function progressSizes(done: number, total: number): string | null {
  return total > 0 ? `${formatBytes(done)} / ${formatBytes(total)}` : null;
}

const byteCount = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0);

const isOffer = (value: unknown): value is UpdateOffer =>
  !!value && typeof value === 'object' && typeof (value as UpdateOffer).version === 'string';

export class UpdateStore {
  update_objekt = $state.raw<UpdateOffer | null>(null);
  update_dialog_offen = $state(false);
  update_laeuft = $state(false);
  update_fortschritt = $state(0);
  update_gesamt = $state(0);

  constructor(private readonly deps: UpdateDeps) {}

  get update_version(): string | null {
    return this.update_objekt?.version ?? null;
  }

  get update_notes(): string | null {
    const body = this.update_objekt?.body;
    return typeof body === 'string' ? body : null;
  }

  get update_fortschritt_prozent(): number {
    return progressPercent(this.update_fortschritt, this.update_gesamt);
  }

  /** Asks the update server once: "offer" (the dialog opens), "none", or "failed" (logged). */
  async pruefeUpdate(): Promise<UpdateCheck> {
    try {
      const offer = await this.deps.check();
      if (!isOffer(offer)) return 'none';
      this.update_objekt = offer;
      this.update_dialog_offen = true;
      this.deps.reportInfo('update', `Update available: ${offer.version}`);
      return 'offer';
    } catch (error) {
      this.deps.reportError('update.check', error);
      return 'failed';
    }
  }

  /** Downloads and installs the offer, then restarts the program. A failure keeps the dialog as it was. */
  async ladeUpdateHerunter(): Promise<void> {
    const offer = this.update_objekt;
    if (!offer || this.update_laeuft) return;
    this.update_laeuft = true;
    this.update_fortschritt = 0;
    this.update_gesamt = 0;
    try {
      await this.deps.downloadAndInstall(offer, (progress) => this.onProgress(progress));
      await this.deps.restart();
    } catch (error) {
      this.deps.reportError('update.download', error);
    } finally {
      this.update_laeuft = false;
    }
  }

  schliesseUpdateDialog(): void {
    this.update_dialog_offen = false;
  }

  private onProgress(progress: UpdateProgress): void {
    if (progress.event === 'Started') this.update_gesamt = byteCount(progress.data?.contentLength);
    else if (progress.event === 'Progress') this.update_fortschritt += byteCount(progress.data?.chunkLength);
    else if (progress.event === 'Finished') this.deps.reportInfo('update', 'Update downloaded and installed');
  }
}

export const update = new UpdateStore({
  check: checkForUpdate,
  downloadAndInstall,
  restart: restartApp,
  reportError,
  reportInfo,
});
