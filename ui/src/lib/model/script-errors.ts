// Error texts of Lua scripts as the script editor lists them: the line a text names, the text
// cleaned of the runtime's location prefixes and stack trace, and the bounded list of reports.

/** The line of the first "]:<n>:" in the text (the runtime's `[string "chunk"]:n:` form), else null. */
export function errorLineOf(text: string): number | null {
  const match = /\]:(\d+):/.exec(text);
  return match ? Number(match[1]) : null;
}

const LOCATION = /(?:\[string "(?:[^"\\]|\\.)*"\]|\binput):(\d+):/g;
const LEADING = [/^\s*Lua-Fehler:\s*/i, /^\s*syntax error:\s*/i, /^\s*runtime error:\s*/i];

/**
 * The message without the runtime's dressing: each location prefix becomes "<lineWord> n:", a leading
 * "Lua-Fehler:", "syntax error:" and "runtime error:" (in that order, each optional) go, and so does
 * everything from "stack traceback:" on.
 */
export function cleanErrorMessage(text: string, lineWord: string): string {
  let message = text.replace(LOCATION, (_whole, line: string) => `${lineWord} ${line}:`);
  for (const prefix of LEADING) message = message.replace(prefix, '');
  const trace = message.indexOf('stack traceback:');
  if (trace >= 0) message = message.slice(0, trace);
  return message.trim();
}

/** How many reports the list keeps; older ones drop out, the count goes on. */
export const ERROR_LIST_LIMIT = 200;

/** The reports of a session: the newest `limit` texts, newest last, and how many there were. */
export class ErrorList {
  constructor(
    readonly entries: readonly string[] = [],
    readonly total = 0,
    private readonly limit = ERROR_LIST_LIMIT,
    /** What reported each entry (the error context), in the order of `entries`. */
    private readonly sources: readonly string[] = entries.map(() => ''),
  ) {}

  with(entry: string, source = ''): ErrorList {
    const drop = this.entries.length >= this.limit ? this.entries.length - this.limit + 1 : 0;
    return new ErrorList([...this.entries.slice(drop), entry], this.total + 1, this.limit, [...this.sources.slice(drop), source]);
  }

  /** The list without the entries `source` reported; the count goes down by as many. */
  without(source: string): ErrorList {
    const kept = this.entries.flatMap((entry, i) => (this.sources[i] === source ? [] : [i]));
    if (kept.length === this.entries.length) return this;
    return new ErrorList(
      kept.map((i) => this.entries[i]!),
      this.total - (this.entries.length - kept.length),
      this.limit,
      kept.map((i) => this.sources[i]!),
    );
  }

  cleared(): ErrorList {
    return new ErrorList([], 0, this.limit);
  }
}
