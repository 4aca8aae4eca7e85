import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../../src/lib/bridge/transport';
import {
  ControlSettingsStore,
  controlSettingsText,
  readControlConfig,
  restOpenBeyondLoopback,
} from '../../src/lib/stores/control-settings.svelte';
import { McpSettingsStore } from '../../src/lib/stores/mcp-settings.svelte';
import { FakeTransport } from '../support/fake-transport';

let fake: FakeTransport;
beforeEach(() => {
  fake = new FakeTransport();
  setTransport(fake);
});
afterEach(() => setTransport(null));

const stored = (rest: Record<string, unknown>) =>
  JSON.stringify({ rest: { enabled: false, port: 9848, bind: '127.0.0.1', ...rest }, osc: { enabled: true, port: 9001, bind: '0.0.0.0' } });
const errors = () => fake.callsOf('log_frontend_error').map((call) => call.args);

describe('remote-control settings', () => {
  it('never keep or send a hash: an older answer with one says only that a token is set', () => {
    const config = readControlConfig(JSON.parse(stored({ password_hash: 'aa:bb' })));
    expect(config.rest).toEqual({ enabled: false, port: 9848, bind: '127.0.0.1', password_set: true });
    expect(JSON.stringify(config)).not.toContain('aa:bb');
    expect(readControlConfig(JSON.parse(stored({ password_set: false }))).rest.password_set).toBe(false);
    expect(JSON.parse(controlSettingsText(config))).toEqual({
      rest: { enabled: false, port: 9848, bind: '127.0.0.1' },
      osc: { enabled: true, port: 9001, bind: '0.0.0.0' },
    });
  });

  it('save the whole record on a switch and then need a restart', async () => {
    fake.answer('control_get_settings', () => stored({ password_set: true }));
    const store = new ControlSettingsStore(() => 1234);
    await store.laden();
    await store.update((config) => ({ ...config, rest: { ...config.rest, enabled: true } }));
    const sent = JSON.parse(fake.callsOf('control_update_settings')[0]!.args.settingsJson as string);
    expect(sent.rest).toEqual({ enabled: true, port: 9848, bind: '127.0.0.1' });
    expect(store.braucht_neustart).toBe(true);
    expect(store.gespeichert_zeitpunkt).toBe(1234);
  });

  it('send the token alone, the empty one too, and reload whether one is set; failures log only the back end text', async () => {
    let set = false;
    fake.answer('control_get_settings', () => stored({ password_set: set }));
    fake.answer('control_set_rest_token', ({ token }) => {
      if (token === 'bad token') throw new Error('Token darf nur sichtbare ASCII-Zeichen enthalten (keine Leerzeichen, keine Umlaute)');
      set = token !== '';
      return null;
    });
    const store = new ControlSettingsStore();
    await store.setRestToken('abc');
    expect(store.config.rest.password_set).toBe(true);
    await store.setRestToken('');
    expect(fake.callsOf('control_set_rest_token').map((call) => call.args)).toEqual([{ token: 'abc' }, { token: '' }]);
    expect(store.config.rest.password_set).toBe(false);
    expect(store.braucht_neustart).toBe(false);

    await expect(store.setRestToken('bad token')).rejects.toThrow('Token darf');
    expect(errors()).toEqual([
      { level: 'error', source: 'control.setRestToken', message: 'Token darf nur sichtbare ASCII-Zeichen enthalten (keine Leerzeichen, keine Umlaute)' },
    ]);
    expect(JSON.stringify(fake.calls.filter((call) => call.cmd !== 'control_set_rest_token'))).not.toContain('bad token');
  });

  it('keep the record when loading or saving fails', async () => {
    fake.answer('control_get_settings', () => stored({ port: 7000 }));
    const store = new ControlSettingsStore();
    await store.laden();
    fake.answer('control_get_settings', () => {
      throw new Error('gone');
    });
    await store.laden();
    expect(store.config.rest.port).toBe(7000);
    expect(store.laedt).toBe(false);
    fake.answer('control_update_settings', () => {
      throw new Error('Failed to save control config: full');
    });
    await expect(store.speichern()).rejects.toThrow('full');
    expect(store.braucht_neustart).toBe(false);
    expect(errors().map((error) => error.source)).toEqual(['control.load', 'control.save']);
  });

  it('put the stored record back when a save is refused', async () => {
    fake.answer('control_get_settings', () => stored({ bind: '127.0.0.1' }));
    const store = new ControlSettingsStore();
    await store.laden();
    fake.answer('control_update_settings', () => {
      throw new Error('bind is not an address: nowhere');
    });
    await expect(store.update((config) => ({ ...config, rest: { ...config.rest, bind: 'nowhere', enabled: true } }))).rejects.toThrow('nowhere');
    expect(store.config.rest).toMatchObject({ bind: '127.0.0.1', enabled: false });
    expect(store.braucht_neustart).toBe(false);
  });

  it.each([
    ['127.0.0.1', false, false],
    ['0.0.0.0', false, true],
    ['0.0.0.0', true, false],
    ['192.168.1.5', false, true],
    ['localhost', false, false],
  ])('REST bound to %s with a token set %s is open beyond loopback: %s', (bind, password_set, open) => {
    expect(restOpenBeyondLoopback({ enabled: true, port: 9848, bind, password_set })).toBe(open);
  });
});

describe('MCP settings', () => {
  const status = (fields: Record<string, unknown> = {}) => ({ enabled: true, port: 9847, password_set: false, url: 'http://127.0.0.1:9847/mcp', ...fields });

  it('send only the fields to change; the switch needs a restart, the password does not', async () => {
    fake.answer('mcp_update_settings', ({ update }) => status((update as Record<string, unknown>).password ? { password_set: true } : { enabled: false }));
    const store = new McpSettingsStore(() => 99);
    await store.aktualisieren({ password: 'geheim' });
    expect(store.status.password_set).toBe(true);
    expect(store.letzte_aenderung_braucht_neustart).toBe(false);
    await store.aktualisieren({ enabled: false }, true);
    expect(fake.callsOf('mcp_update_settings').map((call) => call.args)).toEqual([{ update: { password: 'geheim' } }, { update: { enabled: false } }]);
    expect(store.status.enabled).toBe(false);
    expect(store.letzte_aenderung_braucht_neustart).toBe(true);
    expect(store.gespeichert_zeitpunkt).toBe(99);
  });

  it('keep the status on a refusal and pass the back end text on', async () => {
    fake.answer('mcp_get_status', () => status({ password_set: true }));
    fake.answer('mcp_update_settings', () => {
      throw new Error('Port must be between 1024 and 65535');
    });
    const store = new McpSettingsStore();
    await store.laden();
    await expect(store.aktualisieren({ enabled: false }, true)).rejects.toThrow('Port must be');
    expect(store.status).toEqual(status({ password_set: true }));
    expect(store.letzte_aenderung_braucht_neustart).toBe(false);
    expect(errors()[0]).toMatchObject({ source: 'mcp.update', message: 'Port must be between 1024 and 65535' });
  });
});
