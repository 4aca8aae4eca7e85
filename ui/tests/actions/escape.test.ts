import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { closeOnEscape } from '../../src/lib/actions/escape';

const press = (key: string) => {
  const event = Object.assign(new Event('keydown', { cancelable: true }), { key });
  window.dispatchEvent(event);
  return event;
};

describe('Escape', () => {
  beforeEach(() => vi.stubGlobal('window', new EventTarget()));
  afterEach(() => vi.unstubAllGlobals());

  it('closes the topmost layer only, then the one below', () => {
    const closed: string[] = [];
    const node = {} as HTMLElement;
    const dialog = closeOnEscape(node, () => closed.push('dialog'));
    const popover = closeOnEscape(node, () => closed.push('popover'));
    expect(press('Escape').defaultPrevented).toBe(true);
    expect(closed).toEqual(['popover']);
    popover.destroy();
    press('Escape');
    expect(closed).toEqual(['popover', 'dialog']);
    dialog.destroy();
  });

  it('leaves other keys and an Escape without any layer alone; an update changes what closes', () => {
    const closed: string[] = [];
    const layer = closeOnEscape({} as HTMLElement, () => closed.push('old'));
    expect(press('Enter').defaultPrevented).toBe(false);
    layer.update(() => closed.push('new'));
    press('Escape');
    layer.destroy();
    expect(press('Escape').defaultPrevented).toBe(false);
    expect(closed).toEqual(['new']);
  });
});
