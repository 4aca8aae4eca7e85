import { describe, expect, it, vi } from 'vitest';
import { de } from '../../src/lib/i18n/de';
import { en } from '../../src/lib/i18n/en';
import { discoveryCells, mergeDiscovered } from '../../src/lib/model/discovery';
import {
  activityOf,
  chooseTargetFps,
  deviceCountText,
  FrameCounter,
  ledCountFollowingFixtures,
  ledCountShown,
  rateTone,
  readFpsField,
  SCRIPT_ERROR_HOLD_MS,
  ScriptErrorWatch,
  storedRateToSend,
} from '../../src/lib/model/status-figures';
import { TARGET_FPS_KEY } from '../../src/lib/model/project-document';
import { MemoryStorage } from '../support/fake-transport';

describe('status bar figures', () => {
  it.each([
    [54, 60, 'erfolg'],
    [36, 60, 'warnung'],
    [35, 60, 'fehler'],
    [27, 30, 'erfolg'],
    [0, 60, 'fehler'],
  ])('a rate of %d against %d is %s', (fps, target, tone) => {
    expect(rateTone(fps, target)).toBe(tone);
  });

  it.each([
    [de, 1, '1 Device'],
    [en, 1, '1 Device'],
    [de, 0, '0 Geräte'],
    [de, 2, '2 Geräte'],
    [en, 3, '3 Devices'],
  ])('device count %#', (table, count, text) => {
    expect(deviceCountText(count, table.browser.devices)).toBe(text);
  });

  it('counts LEDs from the preview frame, else from the fixtures; names the activity', () => {
    expect(ledCountShown(0, 230)).toBe(230);
    expect(ledCountShown(170, 230)).toBe(170);
    // The engine's default frame without a fixture is no LED of the user's.
    expect(ledCountShown(60, 0)).toBe(0);
    const available = [{ id: 'regenbogen', name: 'Rainbow' }];
    expect(activityOf('regenbogen', available, 'Running')).toEqual({ kind: 'effect', name: 'Rainbow' });
    expect(activityOf('lua-1', available, 'Stopped')).toEqual({ kind: 'effect', name: 'Active' });
    expect(activityOf(null, available, 'Running')).toEqual({ kind: 'running' });
    expect(activityOf(null, available, 'Paused')).toEqual({ kind: 'ready' });
  });

  it.each([
    ['no preview frame yet: the fixtures', [], 230],
    ['a frame after the fixtures came', ['devices 230', 'frame 170'], 170],
    ['the fixtures changed after the last frame', ['devices 230', 'frame 170', 'devices 30'], 30],
    ['a frame for the changed fixtures', ['devices 230', 'frame 170', 'devices 30', 'frame 30'], 30],
    ['an empty frame', ['devices 230', 'frame 0'], 230],
  ] as const)('the LED count follows the fixtures: %s', (_case, steps, shown) => {
    let [total, preview, frames, framesAtChange] = [230, 0, 0, 0];
    for (const step of steps) {
      const [what, value] = step.split(' ');
      if (what === 'devices') [total, framesAtChange] = [Number(value), frames];
      else [preview, frames] = [Number(value), frames + 1];
    }
    expect(ledCountFollowingFixtures(preview, frames, framesAtChange, total)).toBe(shown);
    // Without a fixture there is no LED, whatever the last frame held.
    expect(ledCountFollowingFixtures(60, frames + 1, framesAtChange, 0)).toBe(0);
  });

  it('names a script error while the render loop keeps reporting it, before anything else', () => {
    const watch = new ScriptErrorWatch();
    expect(watch.current(0)).toBeNull();
    watch.note({ slot_id: 'lua-1', message: 'first' }, 1000);
    watch.note({ slot_id: 'lua-1', message: 'newest' }, 1016);
    watch.note({ slot_id: 'lua-1' }, 1032);
    expect(watch.current(1016 + SCRIPT_ERROR_HOLD_MS - 1)).toBe('newest');
    expect(watch.current(1016 + SCRIPT_ERROR_HOLD_MS)).toBeNull();
    expect(activityOf('regenbogen', [{ id: 'regenbogen', name: 'Rainbow' }], 'Running', 'boom')).toEqual({ kind: 'scriptError', message: 'boom' });
    expect(activityOf(null, [], 'Stopped', null)).toEqual({ kind: 'ready' });
  });

  it('counts drawn frames in windows of at least a second', () => {
    const counter = new FrameCounter(0);
    const rates: (number | null)[] = [];
    for (let t = 16; t <= 1008; t += 16) rates.push(counter.tick(t));
    expect(rates.filter((rate) => rate !== null)).toEqual([63]);
    for (let t = 1058; t <= 2058; t += 50) rates.push(counter.tick(t));
    expect(rates.filter((rate) => rate !== null)).toEqual([63, 20]);
  });

  it('does not count a still page as slow drawing', () => {
    const counter = new FrameCounter(0);
    const rates: (number | null)[] = [];
    // Ten seconds of single changes, a second and a fifth of a second apart, then drawing at 30
    // frames a second.
    for (let t = 1000; t <= 10000; t += 1000) rates.push(counter.tick(t), counter.tick(t + 200));
    for (let t = 10200 + 1000 / 30; t <= 11300; t += 1000 / 30) rates.push(counter.tick(t));
    expect(rates.filter((rate) => rate !== null)).toEqual([30]);
  });
});

describe('the target frame rate', () => {
  it.each([
    [null, null],
    ['60', null],
    ['30', 30],
    ['120', 120],
    ['0', null],
    ['500', null],
    ['abc', null],
  ])('stored %j is re-sent as %j', (text, sent) => {
    const storage = new MemoryStorage(text === null ? {} : { [TARGET_FPS_KEY]: text });
    expect(storedRateToSend(storage)).toBe(sent);
  });

  it.each([
    ['30', 30],
    ['1', 1],
    ['60', 60],
    ['', null],
    ['0', null],
    ['61', null],
    ['5000', null],
    ['12.5', null],
  ])('the field text %j reads as %j', (text, fps) => {
    expect(readFpsField(text)).toBe(fps);
  });

  it('a chosen rate is stored, marks the project changed when new, and is sent; a refusal is logged', async () => {
    const storage = new MemoryStorage({ [TARGET_FPS_KEY]: '60' });
    const deps = { storage, send: vi.fn(() => Promise.resolve(null)), changed: vi.fn(), reportError: vi.fn() };
    await chooseTargetFps(30, deps);
    expect(storage.getItem(TARGET_FPS_KEY)).toBe('30');
    expect(deps.send).toHaveBeenCalledWith(30);
    expect(deps.changed).toHaveBeenCalledTimes(1);
    await chooseTargetFps(30, deps);
    expect(deps.changed).toHaveBeenCalledTimes(1);
    await chooseTargetFps(5000, deps);
    expect(deps.send).toHaveBeenCalledTimes(2);
    expect(storage.getItem(TARGET_FPS_KEY)).toBe('30');

    deps.send.mockImplementation(() => Promise.reject(new Error('refused')));
    storage.failWrites = true;
    await chooseTargetFps(44, deps);
    expect(deps.reportError).toHaveBeenCalledWith('set_target_fps', new Error('refused'));
  });
});

describe('the discovery table', () => {
  const advatek = { ip_adresse: '10.0.0.50', mac_adresse: '00:11:22:33:44:55', modell: 'PixLite 4', firmware: '2.1', generation: 'Mk1/Mk2', protokoll: 'Art-Net' };
  it('shows one Advatek row for a controller answering both, "—" without universes, and the tooltips', () => {
    const rows = mergeDiscovered(
      [advatek],
      [
        { ip_adresse: '10.0.0.50', kurzname: 'Same box', langname: 'Same box long' },
        { ip_adresse: '10.0.0.60', kurzname: '<b>Node</b>', langname: 'Node long', universen_ausgang: [] },
      ],
    );
    expect(rows.map(discoveryCells)).toEqual([
      { name: 'PixLite 4', tooltip: '00:11:22:33:44:55', ip: '10.0.0.50', typ: 'Mk1/Mk2 · Art-Net', details: '2.1' },
      { name: '<b>Node</b>', tooltip: 'Node long', ip: '10.0.0.60', typ: 'Art-Net', details: '—' },
    ]);
  });
});
