// Honest MCP clients, raw and of the SDK, that list the tools right after their initialize and
// then think between their calls, beside clients that open sessions they never use: loops of
// initialize and the initialized notification, loops of bare initializes, and a script that opens
// a served session every second; and beside crowds that outnumber the served places: loops of
// initialize and ping, and loops of initialize and tools/list from another address. None of them
// may take an honest client's session or keep it from starting.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startStudio } from './studio.mjs';
import { MCP_STARTED, connectClient, mcpJson, sdkListingFlow } from './mcp_client/client.mjs';
import { initializeCrowd, listingFlow, openSession, post, servedCrowd, steadySessions } from './mcp_client/crowd.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Loops of sessions that are never served, and the sessions they must have opened before the
// honest flows start: enough to turn over the unserved places (8,192) where the machine is quick
// enough, and far more than the 64 places that a crowd could turn over in milliseconds before.
const CROWDS = [
  ['8 loops of initialize and initialized', (url) => initializeCrowd(url, { loops: 8, notify: true }), 9000],
  ['16 loops of bare initializes', (url) => initializeCrowd(url, { loops: 16 }), 9000],
  ['one new served session a second', (url) => steadySessions(url, { perSecond: 1 }), 1],
];

async function settle(crowd, wanted) {
  const start = performance.now();
  while (crowd.answered() < wanted && performance.now() - start < 15000) await sleep(20);
  assert.ok(crowd.answered() >= Math.min(wanted, 200), `the crowd opened only ${crowd.answered()} sessions`);
}

// Flows of each kind, all at once; resolves with the failed steps of each, by name.
async function flows(url, kinds) {
  const results = await Promise.all(kinds.map(([kind, pauses]) => (kind === 'sdk' ? sdkListingFlow : listingFlow)(url, pauses)));
  return Object.fromEntries(kinds.map(([kind, pauses], i) => [`${kind} ${[pauses].flat().join('/')} ms #${i}`, results[i]]));
}
const whole = (results) => Object.fromEntries(Object.keys(results).map((name) => [name, []]));

describe('MCP sessions of honest clients beside crowds of sessions never used', () => {
  let studio;
  let url;
  before(async () => {
    studio = await startStudio({ files: { 'mcp.json': mcpJson() } });
    const [, port] = await studio.waitForLog(MCP_STARTED);
    url = `http://127.0.0.1:${port}/mcp`;
  });
  after(async () => studio?.stop());

  for (const [what, start, wanted] of CROWDS) {
    it(`keeps flows that pause 5 ms and 1 s whole beside ${what}`, async () => {
      const crowd = await start(url);
      try {
        await settle(crowd, wanted);
        const results = await flows(url, [
          ['raw', 5], ['raw', 5], ['raw', 5], ['raw', 1000],
          ['sdk', 5], ['sdk', 5], ['sdk', 1000],
        ]);
        assert.deepEqual(results, whole(results));
      } finally {
        await crowd.stop();
      }
    });
  }

  // Together the crowds open more sessions than the served places (1,024): pings never take one,
  // and the crowd of 127.0.0.2, which turns the served places over, parks only idle sessions.
  it('starts and keeps flows beside loops of initialize and ping and a served crowd of another address', async () => {
    const SERVED_PLACES = 1024;
    const pings = await initializeCrowd(url, { loops: 8, then: 'ping' });
    const listings = await initializeCrowd(url, { loops: 8, then: 'tools/list', from: '127.0.0.2' });
    try {
      await settle(pings, SERVED_PLACES + 200);
      await settle(listings, SERVED_PLACES + 200);
      const results = await flows(url, [['raw', 5], ['raw', 5], ['sdk', 5], ['raw', 1000], ['sdk', 1000]]);
      assert.deepEqual(results, whole(results));
    } finally {
      await Promise.all([pings.stop(), listings.stop()]);
    }
  });

  // Every loopback address is one client: a crowd cycling over 249 of them, each session served
  // once, turns the served places over many times during the pause of sessions of 127.0.0.1 opened
  // before it and beside it, which still answer after it; newcomers get in meanwhile.
  it('keeps sessions through a pause beside a served crowd over 249 loopback addresses and lets newcomers in', async () => {
    const SERVED_PLACES = 1024;
    const listed = async () => {
      const session = await openSession(url);
      await post(url, session, { jsonrpc: '2.0', method: 'notifications/initialized' });
      assert.equal((await post(url, session, { jsonrpc: '2.0', id: 2, method: 'tools/list' })).status, 200);
      return session;
    };
    const before = await Promise.all(Array.from({ length: 4 }, listed));
    const crowd = await initializeCrowd(url, { loops: 8, then: 'tools/list', addresses: 249 });
    const sdk = await connectClient(url, { name: 'honest' });
    try {
      const beside = await Promise.all(Array.from({ length: 4 }, listed));
      await sdk.client.listTools();
      const start = crowd.answered();
      for (let i = 0; i < 1500 && crowd.answered() - start < 2 * SERVED_PLACES; i++) await sleep(20);
      assert.ok(
        crowd.answered() - start >= 2 * SERVED_PLACES,
        `the crowd served only ${crowd.answered() - start} sessions during the pause: it never turned the places over`,
      );
      const call = { jsonrpc: '2.0', id: 3, method: 'tools/call', params: { name: 'list_effects', arguments: {} } };
      const statuses = await Promise.all([...before, ...beside].map(async (session) => (await post(url, session, call)).status));
      assert.deepEqual(statuses, Array(8).fill(200));
      assert.equal((await sdk.client.callTool({ name: 'list_effects', arguments: {} })).isError, false);
      const results = await flows(url, [['raw', 5], ['sdk', 5], ['raw', 1000]]);
      assert.deepEqual(results, whole(results));
    } finally {
      await sdk.client.close();
      await crowd.stop();
    }
  });

  // One process holding more served sessions than there are places, pinging them, or a few with
  // initializes of a megabyte: newcomers get in beside it and after it has gone.
  for (const [what, options, served] of [
    ['1,030 plain sessions', { sessions: 1030, pingEvery: 1000 }, 1030],
    ['ten sessions of 1-MB initializes', { sessions: 10, pingEvery: 1000, initializeBytes: 1000000 }, 10],
  ]) {
    it(`lets newcomers in beside one process holding ${what}`, async () => {
      const crowd = await servedCrowd(url, options);
      try {
        assert.equal(crowd.answered(), served, `${crowd.refused()} of the process's sessions were refused`);
        const results = await flows(url, [['raw', 5], ['sdk', 5], ['raw', 1000]]);
        assert.deepEqual(results, whole(results));
      } finally {
        await crowd.stop();
      }
      const after = await flows(url, [['raw', 5], ['sdk', 5]]);
      assert.deepEqual(after, whole(after));
    });
  }

  it('keeps flows that pause 30 s whole beside all three crowds at once', async () => {
    const crowds = await Promise.all(CROWDS.map(([, start]) => start(url)));
    try {
      await Promise.all(crowds.map((crowd, i) => settle(crowd, CROWDS[i][2])));
      const results = await flows(url, [
        ['raw', [30000, 5]], ['sdk', [30000, 5]], ['raw', [5, 30000]], ['sdk', [5, 30000]],
        ['raw', 5], ['sdk', 1000],
      ]);
      assert.deepEqual(results, whole(results));
    } finally {
      await Promise.all(crowds.map((crowd) => crowd.stop()));
    }
  });
});
