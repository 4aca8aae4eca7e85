import { describe, expect, it } from 'vitest';
import { isEditable, shortcutFor } from '../../src/frame/shortcuts';

const input = { tagName: 'INPUT' } as unknown as EventTarget;
const area = { tagName: 'textarea' } as unknown as EventTarget;
const editable = { tagName: 'DIV', isContentEditable: true } as unknown as EventTarget;
const plain = { tagName: 'DIV', isContentEditable: false } as unknown as EventTarget;

const key = (k: string, mods: Partial<{ ctrl: boolean; meta: boolean; shift: boolean; alt: boolean }>, target: EventTarget | null = plain) => ({
  key: k,
  ctrlKey: mods.ctrl ?? false,
  metaKey: mods.meta ?? false,
  shiftKey: mods.shift ?? false,
  altKey: mods.alt ?? false,
  target,
});

describe('window shortcuts', () => {
  it.each([
    ['Ctrl+S', key('s', { ctrl: true }), 'save'],
    ['Cmd+S', key('s', { meta: true }), 'save'],
    ['Ctrl+S in a field', key('s', { ctrl: true }, input), 'save'],
    ['Ctrl+Shift+S', key('S', { ctrl: true, shift: true }), null],
    ['Ctrl+Alt+S', key('s', { ctrl: true, alt: true }), null],
    ['S alone', key('s', {}), null],
    ['Ctrl+,', key(',', { ctrl: true }), 'settings'],
    ['Cmd+,', key(',', { meta: true }), 'settings'],
    ['Ctrl+Shift+,', key(',', { ctrl: true, shift: true }), null],
    ['Ctrl+A outside fields', key('a', { ctrl: true }), 'block-select-all'],
    ['Cmd+A outside fields', key('a', { meta: true }), 'block-select-all'],
    ['Ctrl+A without a target', key('a', { ctrl: true }, null), 'block-select-all'],
    ['Ctrl+A in an input', key('a', { ctrl: true }, input), null],
    ['Ctrl+A in a text area', key('a', { ctrl: true }, area), null],
    ['Ctrl+A in a content-editable', key('a', { ctrl: true }, editable), null],
    ['A alone', key('a', {}), null],
  ])('%s', (_name, event, expected) => {
    expect(shortcutFor(event)).toBe(expected);
  });

  it('editable targets', () => {
    expect([isEditable(input), isEditable(area), isEditable(editable), isEditable(plain), isEditable(null)]).toEqual([true, true, true, false, false]);
  });
});
