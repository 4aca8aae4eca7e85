// The bounds of what the studio takes and hands on whole, through the real studio: an assistant's
// timeline edits with labels of a megabyte are refused while the page's connection stays open and
// new connections are greeted in time as edits loop; a project over the size limit is refused
// with its reason from both ways of opening it, and one just under it opens.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startStudio } from './studio.mjs';
import { MCP_STARTED, connectClient, mcpJson } from './mcp_client/client.mjs';
import { ipcClient } from './mcp_client/ipc.mjs';

const PROJECT_LIMIT = 32 << 20;
const TOO_LARGE = `Datei konnte nicht gelesen werden: file is larger than ${PROJECT_LIMIT} bytes`;

/** `promise`, or a failure once `ms` have passed; the timer goes with the promise. */
async function within(promise, ms, what) {
  let timer;
  const late = new Promise((_, reject) => (timer = setTimeout(() => reject(new Error(`no ${what} within ${ms} ms`)), ms)));
  try {
    return await Promise.race([promise, late]);
  } finally {
    clearTimeout(timer);
  }
}

async function text(client, name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.isError, false, `${name} answered an error result`);
  return result.content[0].text;
}

async function refused(client, name, args = {}) {
  try {
    await client.callTool({ name, arguments: args });
  } catch (error) {
    return error;
  }
  assert.fail(`${name} was not refused`);
}

/** A new IPC connection: how long until it is upgraded and its greet answered. */
async function greetedAfter(studio) {
  const start = performance.now();
  const bridge = ipcClient(studio);
  try {
    await within(bridge.ready, 1000, 'upgrade');
    const reply = await within(bridge.invoke('greet', { name: 'neu' }), 1000, 'greeting');
    assert.ok(reply.ok, JSON.stringify(reply));
    return performance.now() - start;
  } finally {
    bridge.close();
  }
}

/** A project text of exactly `size` bytes, its bulk in a member no record knows, made of `fill`. */
function projectOfSize(size, fill = 'z') {
  const head = '{"format_version": 1, "metadata": {"name": "Gross", "created_at": "c", "saved_at": "s", ' +
    '"studio_version": "1.0"}, "zukunft": "';
  const tail = '"}';
  const room = size - head.length - tail.length;
  assert.ok(room % fill.length === 0, 'the fill must divide the room');
  return head + fill.repeat(room / fill.length) + tail;
}

describe('Sequence and project bounds', () => {
  let studio;
  let client;
  let page;
  before(async () => {
    studio = await startStudio({ files: { 'mcp.json': mcpJson() } });
    const [, port] = await studio.waitForLog(MCP_STARTED);
    ({ client } = await connectClient(`http://127.0.0.1:${port}/mcp`));
    page = ipcClient(studio);
    await page.ready;
  });
  after(async () => {
    await client?.close();
    page?.close();
    await studio?.stop();
  });

  it("refuses an assistant's megabyte labels and keeps the page while edits loop", async () => {
    await text(client, 'create_sequence', { label: 'Show', duration_ms: 60000 });
    const label = 'x'.repeat(900 * 1024);
    for (let i = 0; i < 3; i++) {
      const error = await refused(client, 'add_marker', { time_ms: 1000 * i, label });
      assert.equal(error.code, -32602);
      assert.match(error.message, /Sequence too large: markers\[0\]\.label has 921600 characters, at most 1024 are allowed/);
    }
    for (let i = 0; i < 3; i++) await text(client, 'add_marker', { time_ms: 1000 * i, label: `Refrain ${i}` });

    // Edits as fast as the assistant can make them, while new connections come and are greeted.
    let editing = true;
    let edits = 0;
    const loop = (async () => {
      while (editing) await text(client, 'update_sequence_meta', { label: `Show ${++edits}` });
    })();
    const greets = [];
    const until = Date.now() + 4000;
    try {
      while (Date.now() < until) {
        greets.push(await greetedAfter(studio));
        await new Promise((resolve) => setTimeout(resolve, 200));
      }
    } finally {
      editing = false;
      await loop;
    }
    assert.ok(edits > 20, `only ${edits} edits were made`);
    assert.ok(greets.length >= 5, `only ${greets.length} connections were greeted`);
    assert.ok(Math.max(...greets) < 1000, `greeted after ${greets.map((ms) => ms.toFixed(0)).join(', ')} ms`);

    assert.equal(page.closed, false, "the page's connection was closed");
    const reply = await within(page.invoke('greet', { name: 'Seite' }), 1000, "the page's greeting");
    assert.equal(reply.value, 'Hallo, Seite! Willkommen bei Lumavant Studio.');
    const sequence = JSON.parse(await text(client, 'get_sequence'));
    assert.equal(sequence.label, `Show ${edits}`);
    assert.deepEqual(sequence.markers.map((m) => m.label), ['Refrain 0', 'Refrain 1', 'Refrain 2']);
  });

  it('refuses a project over the size limit with its reason and opens one just under it', async () => {
    const over = join(studio.folders.root, 'over.lumavant');
    writeFileSync(over, projectOfSize(PROJECT_LIMIT + 1));
    let reply = await within(page.invoke('load_project', { path: over }), 20000, 'the refusal');
    assert.equal(reply.ok, false);
    assert.equal(reply.error, TOO_LARGE);

    // Just under the limit, made of what grows most as a JSON string: every byte escaped.
    const under = join(studio.folders.root, 'under.lumavant');
    const project = projectOfSize(PROJECT_LIMIT - 2, '\\"');
    writeFileSync(under, project);
    reply = await within(page.invoke('load_project', { path: under }), 60000, 'the project');
    assert.equal(reply.ok, true, reply.error);
    assert.equal(reply.value.length, project.length);
    assert.equal(reply.value, project);
    assert.equal(page.closed, false);
  });

  it('refuses the same project named on the command line', async () => {
    const folders = studio.folders;
    const over = join(folders.root, 'cli.lumavant');
    writeFileSync(over, projectOfSize(PROJECT_LIMIT + 1));
    const second = await startStudio({ args: [over] });
    const bridge = ipcClient(second);
    try {
      await bridge.ready;
      const pending = await bridge.invoke('take_pending_open_file', {});
      assert.equal(pending.value, over);
      const reply = await within(bridge.invoke('load_project', { path: over }), 20000, 'the refusal');
      assert.equal(reply.ok, false);
      assert.equal(reply.error, TOO_LARGE);
    } finally {
      bridge.close();
      await second.stop();
    }
  });
});
