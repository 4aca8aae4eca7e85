// The MCP server beside clients that would hold it: 64 sessions that keep their standing event
// streams open, one client that keeps eight sessions busy with slow calls, loops of fresh sessions,
// and clients of many sessions of endless scripts. Beside them an honest client of the MCP SDK, or
// a raw one that pauses between its steps, connects and calls tools.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startStudio } from './studio.mjs';
import { MCP_STARTED, connectClient, mcpJson } from './mcp_client/client.mjs';
import { readFileSync } from 'node:fs';
import { busyClient, holdStreams, initializeCrowd, rawFlow } from './mcp_client/crowd.mjs';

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
      // The table has places for them all and for the client's own stream: none is closed.
      await new Promise((r) => setTimeout(r, 200));
      for (let i = 0; i < 64; i++) assert.ok(!held.ended(i), `the stream of session ${i} was closed`);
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

  for (const [what, options] of [
    ['loops of fresh sessions', { loops: 16 }],
    ['loops of fresh sessions that hold their streams', { loops: 4, streams: true }],
  ]) {
    it(`keeps the sessions of honest clients beside ${what}`, async () => {
      const crowd = await initializeCrowd(url, options);
      try {
        for (let i = 0; i < 1000 && crowd.answered() < 200; i++) await new Promise((r) => setTimeout(r, 10));
        assert.ok(crowd.answered() >= 200, 'the crowd opened too few sessions to crowd the table');
        // Pauses that let far more fresh sessions come than the table has places.
        const flows = await Promise.all([rawFlow(url, 1500), rawFlow(url, 5)]);
        assert.deepEqual(flows, [[], []]);
        for (let i = 0; i < 3; i++) {
          const sdk = await honestCall(url);
          assert.ok(sdk < HONEST_LIMIT_MS, `connect and call took ${sdk.toFixed(0)} ms`);
        }
      } finally {
        await crowd.stop();
      }
    });
  }

  for (const [what, sessions, inFlight] of [
    ['20 sessions of four endless scripts each', 20, 4],
    ['64 sessions of one endless script each', 64, 1],
  ]) {
    it(`answers list_devices beside ${what}`, async () => {
      const busy = await busyClient(url, { sessions, inFlight });
      try {
        for (let i = 0; i < 500 && busy.answered() === 0; i++) await new Promise((r) => setTimeout(r, 20));
        const { client } = await connectClient(url, { name: 'honest' });
        try {
          for (let i = 0; i < 5; i++) {
            const result = await client.callTool({ name: 'list_devices', arguments: {} });
            assert.equal(result.isError, false);
            await new Promise((r) => setTimeout(r, 200));
          }
        } finally {
          await client.close();
        }
      } finally {
        await busy.stop();
      }
    });
  }

  it('stops the calls of a client of 20 sessions once it has dropped its sockets', async () => {
    const busy = await busyClient(url, { sessions: 20, inFlight: 4 });
    for (let i = 0; i < 500 && busy.answered() === 0; i++) await new Promise((r) => setTimeout(r, 20));
    await busy.stop();  // every call in flight aborted: its socket closed
    const ticks = () => {
      const fields = readFileSync(`/proc/${studio.pid}/stat`, 'utf8').split(') ')[1].split(' ');
      return Number(fields[11]) + Number(fields[12]);  // utime and stime, in 1/100 s
    };
    // Idle: under a third of a core over half a second. The calls left behind would keep the
    // script workers busy for 80 CPU-seconds: at least five seconds on the sixteen workers.
    const left = performance.now();
    let cores = Infinity;
    while (performance.now() - left < 4000) {
      const before = ticks();
      await new Promise((r) => setTimeout(r, 500));
      cores = (ticks() - before) / 100 / 0.5;
      if (cores < 0.33) break;
    }
    assert.ok(cores < 0.33, `still ${cores.toFixed(2)} cores busy 4 s after the client left`);
  });
});
