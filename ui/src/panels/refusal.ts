// What a panel does when the back end refuses a change: the refusal goes through the one error
// helper into the log, and a notice shows its text. The field it came from shows the stored value
// again (the form controls refill themselves once the write settles).
import { reportError, messageOf } from '../lib/bridge/report';
import { fill } from '../lib/i18n/format';
import { PANEL_TEXTS } from '../lib/i18n/panels';
import { i18n } from '../lib/stores/i18n.svelte';
import { notices } from '../lib/stores/notices.svelte';
import type { WholeRange } from '../lib/model/number-fields';

/** Runs a store write; a refusal is reported under `source` and shown, and the answer settles anyway. */
export function write(source: string, run: () => Promise<unknown>): Promise<void> {
  return run().then(
    () => {},
    (error: unknown) => {
      reportError(source, error);
      notices.error(fill(PANEL_TEXTS[i18n.currentLanguage].notApplied, { message: messageOf(error) }));
    },
  );
}

/** A field that holds no whole number of its range: nothing was sent; the notice says what fits. */
export function refuseValue(field: string, range: WholeRange): void {
  const tx = PANEL_TEXTS[i18n.currentLanguage];
  const text = range.max === undefined ? tx.wholeFrom : tx.wholeRange;
  notices.error(fill(text, { field, min: String(range.min), max: String(range.max ?? '') }));
}
