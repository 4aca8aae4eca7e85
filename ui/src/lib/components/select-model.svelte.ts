// The state of one drop-down list: open flag, highlighted option, list position and the type-ahead
// buffer, with the keyboard and pointer rules. The component renders it and does the focusing.
import type { Rect } from './popover';

export interface SelectOption {
  value: unknown;
  label: string;
  disabled?: boolean;
}

export interface ListPosition {
  top: number;
  left: number;
  width: number;
  openUp: boolean;
}

export const OPTION_HEIGHT = 32;
export const LIST_PADDING = 8;
export const LIST_MAX_HEIGHT = 280;
export const LIST_GAP = 2;
export const TYPE_AHEAD_RESET_MS = 500;

export const sameValue = (a: unknown, b: unknown) => String(a) === String(b);

/** The label of the option whose value equals `value` as text; empty when none does. */
export function labelFor(options: SelectOption[], value: unknown): string {
  return options.find((option) => sameValue(option.value, value))?.label ?? '';
}

export function firstEnabled(options: SelectOption[]): number {
  return options.findIndex((option) => !option.disabled);
}

export function lastEnabled(options: SelectOption[]): number {
  for (let i = options.length - 1; i >= 0; i--) if (!options[i]!.disabled) return i;
  return -1;
}

/** The next (step 1) or previous (step -1) enabled option from `from`, wrapping around. */
export function stepEnabled(options: SelectOption[], from: number, step: 1 | -1): number {
  const n = options.length;
  if (n === 0) return -1;
  let index = from < 0 ? (step === 1 ? -1 : n) : from;
  for (let i = 0; i < n; i++) {
    index = (index + step + n) % n;
    if (!options[index]!.disabled) return index;
  }
  return from;
}

/** The list's height for `count` options: 32 px each and 8 px, at most 280. */
export const listHeight = (count: number) => Math.min(count * OPTION_HEIGHT + LIST_PADDING, LIST_MAX_HEIGHT);

/**
 * Below the trigger, as wide as it; above it when the room below is smaller than the list and the
 * room above is larger than the room below. `top` is the edge next to the trigger.
 */
export function placeList(trigger: Rect, count: number, viewHeight: number): ListPosition {
  const below = viewHeight - trigger.bottom;
  const above = trigger.top;
  const openUp = below < listHeight(count) && above > below;
  return {
    top: openUp ? trigger.top - LIST_GAP : trigger.bottom + LIST_GAP,
    left: trigger.left,
    width: trigger.width,
    openUp,
  };
}

export interface Timers {
  set(run: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const windowTimers: Timers = {
  set: (run, ms) => setTimeout(run, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/** What the component does after a key: nothing, choose the highlighted, close (and focus). */
export type KeyOutcome = { handled: boolean; action?: 'choose' | 'close-focus' | 'close' | 'open' | 'scroll' };

export class SelectModel {
  open = $state(false);
  highlighted = $state(-1);
  position = $state<ListPosition>({ top: 0, left: 0, width: 0, openUp: false });
  buffer = '';
  private bufferTimer: unknown = null;

  constructor(
    private readonly options: () => SelectOption[],
    private readonly value: () => unknown,
    private readonly timers: Timers = windowTimers,
  ) {}

  get label(): string {
    return labelFor(this.options(), this.value());
  }

  /** Opens the list; the highlight starts on the current option, else the first enabled one. */
  show(): void {
    const options = this.options();
    const current = options.findIndex((option) => sameValue(option.value, this.value()));
    this.highlighted = current >= 0 ? current : firstEnabled(options);
    this.open = true;
  }

  hide(): void {
    this.open = false;
    this.clearBuffer();
  }

  /** The index to choose, or null when it is disabled or out of range. */
  choosable(index: number): number | null {
    const option = this.options()[index];
    return option && !option.disabled ? index : null;
  }

  hover(index: number): void {
    if (this.choosable(index) !== null) this.highlighted = index;
  }

  /** A key on the trigger (closed or open). */
  key(key: string, modifiers: { ctrl?: boolean; meta?: boolean; alt?: boolean } = {}): KeyOutcome {
    const options = this.options();
    if (!this.open) {
      if (key === 'Enter' || key === ' ' || key === 'ArrowDown' || key === 'ArrowUp') return { handled: true, action: 'open' };
      return { handled: false };
    }
    switch (key) {
      case 'ArrowDown':
        this.highlighted = stepEnabled(options, this.highlighted, 1);
        return { handled: true, action: 'scroll' };
      case 'ArrowUp':
        this.highlighted = stepEnabled(options, this.highlighted, -1);
        return { handled: true, action: 'scroll' };
      case 'Home':
        this.highlighted = firstEnabled(options);
        return { handled: true, action: 'scroll' };
      case 'End':
        this.highlighted = lastEnabled(options);
        return { handled: true, action: 'scroll' };
      case 'Enter':
      case ' ':
        return { handled: true, action: 'choose' };
      case 'Escape':
        return { handled: true, action: 'close-focus' };
      case 'Tab':
        return { handled: false, action: 'close' };
    }
    if (key.length === 1 && !modifiers.ctrl && !modifiers.meta && !modifiers.alt) {
      this.typeAhead(key);
      return { handled: true, action: 'scroll' };
    }
    return { handled: false };
  }

  private typeAhead(char: string): void {
    this.buffer += char.toLowerCase();
    if (this.bufferTimer !== null) this.timers.clear(this.bufferTimer);
    this.bufferTimer = this.timers.set(() => {
      this.bufferTimer = null;
      this.buffer = '';
    }, TYPE_AHEAD_RESET_MS);
    const match = this.options().findIndex((option) => !option.disabled && option.label.toLowerCase().startsWith(this.buffer));
    if (match >= 0) this.highlighted = match;
  }

  private clearBuffer(): void {
    if (this.bufferTimer !== null) this.timers.clear(this.bufferTimer);
    this.bufferTimer = null;
    this.buffer = '';
  }
}
