// The connection store: what the bridge says about its connection to the studio, for the banner and
// for the frame, which takes no clicks while nothing it sends could arrive.
import type { ConnectionState, UnlistenFn } from '../bridge/ipc';

/** The part of the bridge client the store follows. */
export interface ConnectionSource {
  readonly state: ConnectionState;
  onStateChange(listener: (state: ConnectionState) => void): UnlistenFn;
}

export class ConnectionStore {
  state = $state<ConnectionState>('connecting');

  private unfollow: UnlistenFn | null = null;

  /** While lost, refused or unanswered, commands cannot reach the back end. */
  get blocked(): boolean {
    return this.state === 'reconnecting' || this.state === 'refused' || this.state === 'unreachable';
  }

  follow(source: ConnectionSource): void {
    this.unfollow?.();
    this.state = source.state;
    this.unfollow = source.onStateChange((state) => (this.state = state));
  }
}

export const connection = new ConnectionStore();
