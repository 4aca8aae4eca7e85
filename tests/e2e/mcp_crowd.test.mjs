// The MCP server beside clients that would hold it: 64 sessions that keep their standing event
// streams open (every place of the session table), and one client that keeps eight sessions busy
// with slow calls. Beside either, an honest client of the MCP SDK connects and calls a tool.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startStudio } from './studio.mjs';
import { MCP_STARTED, connectClient, mcpJson } from './mcp_client/client.mjs';
import { busyClient, holdStreams } from './mcp_client/crowd.mjs';

// Generous for a loaded machine; the aim (well under a second) is the benchmark's.
const HONEST_LIMIT_MS = 10000;

async function honestCall(url) {
  const started = performance.now();
  const { client } = await connectClient(url, { name: 'honest' });
  try {
    const result = await client.callTool({ name: 'list_effects', arguments: {} });
    assert.equal(result.isError, false);
    return performance.now() - started;
  } finally {
    await client.close();
  }
}

describe('MCP server beside clients that hold it', () => {
  let studio;
  let url;
  before(async () => {
    studio = await startStudio({ files: { 'mcp.json': mcpJson() } });
    const [, port] = await studio.waitForLog(MCP_STARTED);
    url = `http://127.0.0.1:${port}/mcp`;
  });
  after(async () => studio?.stop());

  it('takes an SDK client beside 64 sessions holding their streams', async () => {
    const held = await holdStreams(url, 64);
    try {
      const took = await honestCall(url);
      assert.ok(took < HONEST_LIMIT_MS, `connect and call took ${took.toFixed(0)} ms`);
      // The honest client took the place of the least recently active session: its stream ends.
      for (let i = 0; i < 100 && !held.ended(0); i++) await new Promise((r) => setTimeout(r, 20));
      assert.ok(held.ended(0), 'the stream of the session dropped is still open');
      assert.ok(!held.ended(63), 'the most recent stream was closed');
    } finally {
      held.close();
    }
  });

  it('answers an SDK client beside one client keeping eight sessions busy with slow calls', async () => {
    const busy = await busyClient(url, { sessions: 8, inFlight: 16 });
    try {
      // The crowd stands once some of its calls have been refused.
      for (let i = 0; i < 500 && busy.busy() === 0; i++) await new Promise((r) => setTimeout(r, 20));
      assert.ok(busy.busy() > 0, 'the busy client was never refused: it did not crowd the pool');
      const took = await honestCall(url);
      assert.ok(took < HONEST_LIMIT_MS, `connect and call took ${took.toFixed(0)} ms`);
    } finally {
      await busy.stop();
    }
  });
});
