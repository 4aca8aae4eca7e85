// The notices store: short messages the views decide to show, above everything in a corner of the
// window: what the back end refused, a value that was not sent, where a click went. Each goes by
// itself after a while or when closed.
export type NoticeKind = 'error' | 'info';

export interface Notice {
  id: number;
  kind: NoticeKind;
  text: string;
}

export const NOTICE_MS: Record<NoticeKind, number> = { error: 8000, info: 6000 };
/** More at once would hide the window; the oldest goes first. */
export const NOTICE_LIMIT = 4;

export class NoticesStore {
  notices = $state.raw<Notice[]>([]);

  private next = 1;

  constructor(private readonly setTimer: (run: () => void, ms: number) => unknown = (run, ms) => setTimeout(run, ms)) {}

  error(text: string): number {
    return this.add('error', text);
  }

  info(text: string): number {
    return this.add('info', text);
  }

  dismiss(id: number): void {
    if (this.notices.some((notice) => notice.id === id)) this.notices = this.notices.filter((notice) => notice.id !== id);
  }

  private add(kind: NoticeKind, text: string): number {
    const id = this.next++;
    // The same text again replaces the one shown, so a repeated refusal does not pile up.
    const kept = this.notices.filter((notice) => notice.text !== text);
    this.notices = [...kept, { id, kind, text }].slice(-NOTICE_LIMIT);
    this.setTimer(() => this.dismiss(id), NOTICE_MS[kind]);
    return id;
  }
}

export const notices = new NoticesStore();
