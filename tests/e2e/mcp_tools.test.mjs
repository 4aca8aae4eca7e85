// The MCP tools through the SDK client against the real studio: the catalogue, devices that
// receive the started effect over Art-Net, an sACN device added over the IPC bridge routed by the
// assistant's apply, and a sequence built and read back, with the events the user interface gets.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createSocket } from 'node:dgram';
import { startStudio } from './studio.mjs';
import { MCP_STARTED, connectClient, mcpJson } from './mcp_client/client.mjs';
import { ipcClient } from './mcp_client/ipc.mjs';

/** The one text of a successful tool result. */
async function text(client, name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.isError, false, `${name} answered an error result`);
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
}

/** The JSON-RPC error of a refused call. */
async function refused(client, name, args = {}) {
  try {
    await client.callTool({ name, arguments: args });
  } catch (error) {
    return error;
  }
  assert.fail(`${name} was not refused`);
}

/** A UDP socket on loopback that resolves with the first datagram matching `accept`. */
async function udpReceiver(accept) {
  const socket = createSocket('udp4');
  await new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve));
  const first = new Promise((resolve) =>
    socket.on('message', (message) => {
      if (accept(message)) resolve(message);
    }),
  );
  return { port: socket.address().port, first, close: () => socket.close() };
}

const within = (promise, ms, what) =>
  Promise.race([promise, new Promise((_, reject) => setTimeout(() => reject(new Error(`no ${what} within ${ms} ms`)), ms))]);

describe('MCP tools', () => {
  let studio;
  let client;
  let bridge;
  before(async () => {
    studio = await startStudio({ files: { 'mcp.json': mcpJson() } });
    const [, port] = await studio.waitForLog(MCP_STARTED);
    ({ client } = await connectClient(`http://127.0.0.1:${port}/mcp`));
    bridge = ipcClient(studio);
    await bridge.ready;
  });
  after(async () => {
    await client?.close();
    bridge?.close();
    await studio?.stop();
  });

  it('lists the 36 tools in byte order', async () => {
    const { tools } = await client.listTools();
    const names = tools.map((tool) => tool.name);
    assert.equal(names.length, 36);
    assert.deepEqual(names.slice(0, 3), ['add_device', 'add_fixture', 'add_keyframe']);
    assert.deepEqual(names.slice(-2), ['update_track', 'validate_lua_script']);
    for (const tool of tools) assert.deepEqual(Object.keys(tool).sort(), ['description', 'inputSchema', 'name']);
  });

  it('sends a started effect to an Art-Net device and tells the user interface', async () => {
    const artDmx = await udpReceiver((m) => m.length >= 18 && m.toString('latin1', 0, 7) === 'Art-Net' && m.readUInt16LE(8) === 0x5000);
    const sacn = await udpReceiver((m) => m.length >= 126 && m.toString('latin1', 4, 13) === 'ASC-E1.17');
    try {
      const device = JSON.parse(await text(client, 'add_device', { name: 'Strip', ip: '127.0.0.1', port: artDmx.port }));
      assert.equal(device.protocol, 'ArtNet');
      await text(client, 'add_fixture', {
        device_id: device.id, universe: 0, name: 'F', led_type: 'RGB', start_address: 1, led_count: 10, pixel_offset: 0,
      });
      // A second device set up in the user interface, speaking sACN.
      const added = await bridge.invoke('add_udp_protocol_device', {
        name: 'Sacn', ip: '127.0.0.1', port: sacn.port, protocol: 'Sacn',
      });
      assert.ok(added.ok, JSON.stringify(added));
      const sacnId = added.value.id;
      const fixture = await bridge.invoke('add_fixture', {
        deviceId: sacnId, name: 'S', ledType: 'RGB', startAddress: 1, universe: 1, ledCount: 5, pixelOffset: 0,
      });
      assert.ok(fixture.ok, JSON.stringify(fixture));

      assert.equal(await text(client, 'apply_device_config'), 'Device config applied: 15 total pixels');
      const started = bridge.event('effekt-gestartet');
      assert.equal(await text(client, 'start_effect', { effect_id: 'volltonfarbe' }),
        "Effect 'volltonfarbe' started in slot 'mcp-1'");
      assert.equal((await within(started, 5000, 'effekt-gestartet')).slot_id, 'mcp-1');
      await within(artDmx.first, 5000, 'ArtDmx');
      await within(sacn.first, 5000, 'E1.31 data');
    } finally {
      artDmx.close();
      sacn.close();
    }
  });

  it('refuses what the reader and the tools refuse', async () => {
    const fixture = { device_id: 'x', name: 'F', start_address: 1, led_count: 1, pixel_offset: 0 };
    let error = await refused(client, 'add_fixture', { ...fixture, universe: 0, led_type: 'rgb' });
    assert.equal(error.code, -32602);
    assert.match(error.message, /Unknown LED type: 'rgb'\. Allowed: RGB, RGBW, RGBCCT, CCT/);
    error = await refused(client, 'add_fixture', { ...fixture, universe: 70000, led_type: 'RGB' });
    assert.match(error.message, /failed to deserialize parameters: data did not match any variant of untagged enum StringOrNum/);
    error = await refused(client, 'add_fixture', { ...fixture, universe: '70000', led_type: 'RGB' });
    assert.match(error.message, /failed to deserialize parameters: number too large to fit in target type/);
  });

  it('keeps answering the user interface while a script is stuck at its top level', async () => {
    const running = refused(client, 'run_lua_script', { source_code: 'while true do end' });
    await new Promise((resolve) => setTimeout(resolve, 200));
    const start = performance.now();
    const devices = await bridge.invoke('list_devices', {});
    const waited = performance.now() - start;
    assert.ok(devices.ok, JSON.stringify(devices));
    assert.ok(waited < 100, `the bridge answered after ${waited} ms`);
    const error = await running;
    assert.equal(error.code, -32603);
    assert.match(error.message, /time limit/);
  });

  it('builds a sequence and reads it back', async () => {
    let error = await refused(client, 'add_track', { name: 'T' });
    assert.equal(error.code, -32602);
    assert.match(error.message, /Keine Sequenz geladen\. Zuerst create_sequence aufrufen\./);

    await text(client, 'create_sequence', { label: 'Show', duration_ms: 10000 });
    const track = (await text(client, 'add_track', { name: 'Lichter' })).match(/'(.+)'/)[1];
    const segment = (await text(client, 'add_segment', {
      effect_id: 'regenbogen', start_ms: 0, end_ms: 5000, opacity: 1.7, track_id: track,
    })).match(/'(.+)'/)[1];
    const replaced = bridge.event('sequence-replaced');
    for (const value of ['{"Float": 1.0}', '{"Float": 2.5}']) {
      assert.equal(await text(client, 'add_keyframe', {
        segment_id: segment, parameter_id: 'geschwindigkeit', time_ms: '2500', value_json: value,
      }), "Added keyframe at 2500ms to 'geschwindigkeit'");
    }
    await within(replaced, 5000, 'sequence-replaced');
    error = await refused(client, 'add_keyframe', {
      segment_id: segment, parameter_id: 'geschwindigkeit', time_ms: 1, value_json: '{"Float": 1}', easing: 'linear',
    });
    assert.match(error.message, /Unknown easing function: 'linear'/);

    const sequence = JSON.parse(await text(client, 'get_sequence'));
    const [stored] = sequence.segments;
    assert.equal(stored.opacity, 1.0);
    assert.equal(stored.automations.length, 1);
    assert.deepEqual(stored.automations[0].keyframes.map((k) => [k.time_ms, k.value]), [[2500, { Float: 2.5 }]]);
  });
});
