// Clients that crowd the MCP server, spoken in raw HTTP, as the end-to-end test and the load
// benchmark set them beside an honest SDK client: sessions that each hold their standing event
// stream open, and one client that keeps several sessions calling a slow tool.
import { Agent, request } from 'node:http';

const HEADERS = { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream' };
const INITIALIZE = JSON.stringify({
  jsonrpc: '2.0',
  id: 1,
  method: 'initialize',
  params: { protocolVersion: '2025-03-26', capabilities: {}, clientInfo: { name: 'crowd', version: '1' } },
});
/** A script whose top level runs until the studio's time limit for it stops it. */
export const ENDLESS_SCRIPT = 'while true do end';

/** Opens a session without the SDK; resolves with its id, rejects with the status when refused. */
export async function openSession(url) {
  const opened = await fetch(url, { method: 'POST', headers: HEADERS, body: INITIALIZE });
  await opened.text();
  if (opened.status !== 200) throw Object.assign(new Error(`initialize answered ${opened.status}`), { status: opened.status });
  return opened.headers.get('mcp-session-id');
}

/** The JSON-RPC answers in an event-stream body. */
export function answersOf(text) {
  return text
    .split('\n')
    .filter((line) => line.startsWith('data: '))
    .map((line) => JSON.parse(line.slice(6)));
}

/**
 * `count` sessions, each holding its GET stream open on a connection of its own (never read after
 * the head). Resolves once every stream is answered; `ended(i)` tells whether the server closed
 * stream i; `close()` ends them all.
 */
export async function holdStreams(url, count) {
  const held = [];
  for (let i = 0; i < count; i++) {
    const session = await openSession(url);
    const entry = { session, ended: false, req: null };
    await new Promise((resolve, reject) => {
      entry.req = request(url, { method: 'GET', agent: false, headers: { Accept: 'text/event-stream', 'Mcp-Session-Id': session } }, (res) => {
        if (res.statusCode !== 200) reject(new Error(`stream ${i} answered ${res.statusCode}`));
        res.on('end', () => (entry.ended = true));
        res.on('close', () => (entry.ended = true));
        res.resume();
        resolve();
      });
      entry.req.on('error', () => (entry.ended = true));
      entry.req.end();
    });
    held.push(entry);
  }
  return {
    sessions: held.map((entry) => entry.session),
    ended: (i) => held[i].ended,
    close: () => held.forEach((entry) => entry.req.destroy()),
  };
}

// The busy client's own loop (see busyClient), run in its worker thread.
async function runBusyClient(url, { sessions = 8, inFlight = 16, pauseAfterBusy = 50 } = {}) {
  const ids = [];
  for (let i = 0; i < sessions; i++) ids.push(await openSession(url));
  let running = true;
  const inFlightCalls = new Set();
  let busy = 0;
  let answered = 0;
  let next = 1;
  const call = async (session) => {
    const body = JSON.stringify({
      jsonrpc: '2.0',
      id: next++,
      method: 'tools/call',
      params: { name: 'validate_lua_script', arguments: { source_code: ENDLESS_SCRIPT } },
    });
    const abort = new AbortController();
    inFlightCalls.add(abort);
    try {
      const answer = await fetch(url, {
        method: 'POST',
        headers: { ...HEADERS, 'Mcp-Session-Id': session },
        body,
        signal: abort.signal,
      });
      for (const message of answersOf(await answer.text())) {
        answered++;
        if (message.error?.message !== 'MCP server busy') continue;
        busy++;
        // A client that keeps calling, not a flood of refused requests.
        await new Promise((resolve) => setTimeout(resolve, pauseAfterBusy));
      }
    } catch {
      // a connection the studio closed, or the stop: the loop sends the next or ends
    } finally {
      inFlightCalls.delete(abort);
    }
  };
  const loops = ids.flatMap((session) =>
    Array.from({ length: inFlight }, async () => {
      while (running) await call(session);
    }),
  );
  return {
    busy: () => busy,
    answered: () => answered,
    stop: async () => {
      running = false;
      for (const abort of inFlightCalls) abort.abort();
      await Promise.all(loops);
    },
  };
}

// A crowd of fresh sessions: `loops` loops, each posting bare initializes one after another and
// nothing else, as fast as they go; with `notify`, each session sends its initialized
// notification too; with `then` ('ping' or 'tools/list'), one request of that method after it;
// with `streams`, each session opens its standing stream too and holds it (never read after the
// head) until the stop. `from` names the local address the crowd speaks from (127.0.0.1 else);
// with `addresses`, each session speaks from the next of that many loopback addresses from
// 127.0.0.2 on, on connections of its own. With `initializeBytes`, each initialize is padded to
// about that size. `refused()` counts the sessions whose request was answered 503.
async function runInitializeCrowd(
  url,
  { loops = 16, streams = false, notify = false, then = '', from = '', addresses = 0, initializeBytes = 0 } = {},
) {
  let running = true;
  let opened = 0;
  let refused = 0;
  let turn = 0;
  const initialize = initializeBytes ? paddedInitialize(initializeBytes) : INITIALIZE;
  const agent = from ? new Agent({ keepAlive: true, localAddress: from }) : null;
  const via = () => (addresses ? { localAddress: loopbackAddress(2 + (turn++ % addresses)) } : agent);
  const sends = (route) =>
    route
      ? [
          async () => (await postFrom(route, url, '', initialize, 200)).session,
          (session, message, status) => postFrom(route, url, session, JSON.stringify(message), status),
        ]
      : [
          async () => {
            const answer = await fetch(url, { method: 'POST', headers: HEADERS, body: initialize });
            await answer.text();
            if (answer.status !== 200) throw new Error(`answered ${answer.status}`);
            return answer.headers.get('mcp-session-id');
          },
          async (session, message, status) => {
            const got = await post(url, session, message);
            if (status && got.status !== status) throw new Error(`answered ${got.status}`);
          },
        ];
  const held = new Set();
  const holdStream = (session) =>
    new Promise((resolve) => {
      const req = request(url, { method: 'GET', agent: false, headers: { Accept: 'text/event-stream', 'Mcp-Session-Id': session } }, (res) => {
        res.on('close', () => held.delete(req));
        res.resume();
        resolve();
      });
      req.on('error', () => {
        held.delete(req);
        resolve();
      });
      held.add(req);
      req.end();
    });
  const all = Array.from({ length: loops }, async () => {
    while (running) {
      try {
        const [open, send] = sends(via());
        const session = await open();
        if (notify) await send(session, { jsonrpc: '2.0', method: 'notifications/initialized' }, 0);
        if (then) await send(session, { jsonrpc: '2.0', id: 2, method: then }, 200);
        if (streams) await holdStream(session);
        opened++;
      } catch (error) {
        // refused or dropped: the loop goes on
        if (/answered 503/.test(String(error?.message))) refused++;
      }
    }
  });
  return {
    busy: () => 0,
    answered: () => opened,
    refused: () => refused,
    stop: async () => {
      running = false;
      await Promise.all(all);
      for (const req of held) req.destroy();
      agent?.destroy();
    },
  };
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// One process that holds `sessions` served sessions of 127.0.0.1 (initialize, initialized, a
// listing; initializes padded to `initializeBytes` when given), opened eight at a time, and then
// pings each every `pingEvery` ms until the stop. `answered()` counts the sessions opened and
// served, `refused()` those refused and the pings not answered 200.
async function runServedCrowd(url, { sessions = 1023, pingEvery = 30000, initializeBytes = 0 } = {}) {
  let running = true;
  let served = 0;
  let refused = 0;
  const initialize = initializeBytes ? paddedInitialize(initializeBytes) : INITIALIZE;
  const agent = new Agent({ keepAlive: true, maxSockets: 8 });
  const held = [];
  let next = 0;
  await Promise.all(
    Array.from({ length: 8 }, async () => {
      while (next < sessions) {
        next++;
        try {
          const { session } = await postFrom(agent, url, '', initialize, 200);
          await postFrom(agent, url, session, JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }), 202);
          await postFrom(agent, url, session, JSON.stringify({ jsonrpc: '2.0', id: 2, method: 'tools/list' }), 200);
          held.push(session);
          served++;
        } catch {
          refused++;
        }
      }
    }),
  );
  let wake;
  const pinger = (async () => {
    while (running) {
      const started = performance.now();
      for (let i = 0; i < held.length && running; i += 8) {
        await Promise.all(
          held.slice(i, i + 8).map((session) =>
            postFrom(agent, url, session, JSON.stringify({ jsonrpc: '2.0', id: 3, method: 'ping' }), 200).catch(() => refused++),
          ),
        );
      }
      const left = pingEvery - (performance.now() - started);
      if (left > 0 && running) await new Promise((resolve) => ((wake = resolve), setTimeout(resolve, left)));
    }
  })();
  return {
    busy: () => 0,
    answered: () => served,
    refused: () => refused,
    stop: async () => {
      running = false;
      wake?.();
      await pinger;
      agent.destroy();
    },
  };
}

// `clients` clients, each from a loopback address of its own (127.0.0.2 on) and with a session of
// its own, that call `tool` (get_sequence) one after another as fast as they are answered, reading
// every answer whole. `answered()` counts the answers, `refused()` those answered busy or not 200.
async function runHeavyReaders(url, { clients = 48, tool = 'get_sequence', firstAddress = 2 } = {}) {
  let running = true;
  let answered = 0;
  let refused = 0;
  const agents = [];
  const loops = Array.from({ length: clients }, async (_, i) => {
    const n = firstAddress + i;
    const agent = new Agent({ keepAlive: true, localAddress: loopbackAddress(n) });
    agents.push(agent);
    let session;
    try {
      ({ session } = await postFrom(agent, url, '', INITIALIZE, 200));
      await postFrom(agent, url, session, JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }), 202);
    } catch {
      refused++;
      return;
    }
    const body = JSON.stringify({ jsonrpc: '2.0', id: 2, method: 'tools/call', params: { name: tool, arguments: {} } });
    while (running) {
      try {
        const text = await postText(agent, url, session, body);
        if (text.includes('MCP server busy')) refused++;
        else answered++;
      } catch {
        refused++;
        await sleep(20);
      }
    }
  });
  return {
    busy: () => 0,
    answered: () => answered,
    refused: () => refused,
    stop: async () => {
      running = false;
      await Promise.all(loops);
      for (const agent of agents) agent.destroy();
    },
  };
}

/** A raw POST through `agent` on `session`; resolves with the body of a 200 answer, rejects else. */
function postText(agent, url, session, body) {
  return new Promise((resolve, reject) => {
    const headers = { ...HEADERS, 'Content-Length': Buffer.byteLength(body), 'Mcp-Session-Id': session };
    const req = request(url, { method: 'POST', agent, headers }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => (res.statusCode === 200 ? resolve(Buffer.concat(chunks).toString('utf8')) : reject(new Error(`answered ${res.statusCode}`))));
      res.on('error', reject);
    });
    req.on('error', reject);
    req.end(body);
  });
}


// A script that opens `perSecond` sessions a second, each of them served: initialize, the
// initialized notification and a listing of the tools, never a DELETE.
async function runSteadySessions(url, { perSecond = 1 } = {}) {
  let running = true;
  let opened = 0;
  let wake;
  const loop = (async () => {
    while (running) {
      try {
        const session = await openSession(url);
        await post(url, session, { jsonrpc: '2.0', method: 'notifications/initialized' });
        await post(url, session, { jsonrpc: '2.0', id: 2, method: 'tools/list' });
        opened++;
      } catch {
        // refused: the script goes on
      }
      await new Promise((resolve) => {
        wake = resolve;
        setTimeout(resolve, 1000 / perSecond);
      });
    }
  })();
  return {
    busy: () => 0,
    answered: () => opened,
    stop: async () => {
      running = false;
      wake?.();
      await loop;
    },
  };
}

/** The loopback address number `n` counts to (2: 127.0.0.2), never one ending in 0 or 255. */
export function loopbackAddress(n) {
  return `127.0.${Math.floor(n / 254)}.${(n % 254) + 1}`;
}

/** An initialize of about `bytes`, its client info padded. */
export function paddedInitialize(bytes) {
  const message = JSON.parse(INITIALIZE);
  message.params.clientInfo.padding = 'x'.repeat(Math.max(0, bytes - INITIALIZE.length - 16));
  return JSON.stringify(message);
}

/**
 * A raw POST through `agent` (an Agent that names the local address, or `{ localAddress }` for a
 * connection of its own), on `session` when one is given; rejects unless answered `status` (when
 * not 0). Resolves with the session named in the answer.
 */
function postFrom(agent, url, session, body, status) {
  return new Promise((resolve, reject) => {
    const headers = { ...HEADERS, 'Content-Length': Buffer.byteLength(body) };
    if (session) headers['Mcp-Session-Id'] = session;
    const route = agent instanceof Agent ? { agent } : { agent: false, localAddress: agent.localAddress };
    const req = request(url, { method: 'POST', ...route, headers }, (res) => {
      res.resume();
      res.on('end', () =>
        !status || res.statusCode === status ? resolve({ session: res.headers['mcp-session-id'] }) : reject(new Error(`answered ${res.statusCode}`)),
      );
      res.on('error', reject);
    });
    req.on('error', reject);
    req.end(body);
  });
}

/** One answer to a raw POST on `session`: the status and the JSON-RPC answers. */
export async function post(url, session, message) {
  const answer = await fetch(url, {
    method: 'POST',
    headers: { ...HEADERS, 'Mcp-Session-Id': session },
    body: JSON.stringify(message),
  });
  const text = await answer.text();
  return { status: answer.status, answers: answer.status === 200 ? answersOf(text) : [] };
}

/**
 * An honest client without the SDK that lists the tools right after its initialize and the
 * initialized notification, then after a pause each calls list_effects and list_devices: `pauses`
 * is one time in ms for both or a pair. Resolves with the steps that failed, as rawFlow.
 */
export async function listingFlow(url, pauses) {
  const [first, second = first] = [pauses].flat();
  return stepsOfSession(url, [
    [0, 'initialized', { jsonrpc: '2.0', method: 'notifications/initialized' }, 202],
    [0, 'tools/list', { jsonrpc: '2.0', id: 2, method: 'tools/list' }, 200],
    [first, 'list_effects', { jsonrpc: '2.0', id: 3, method: 'tools/call', params: { name: 'list_effects', arguments: {} } }, 200],
    [second, 'list_devices', { jsonrpc: '2.0', id: 4, method: 'tools/call', params: { name: 'list_devices', arguments: {} } }, 200],
  ]);
}

/**
 * An honest client without the SDK: initialize and the initialized notification, then after a
 * pause of `pause` ms each, tools/list and two calls. Resolves with the steps that failed (their
 * names with what they got); none for a whole flow.
 */
export async function rawFlow(url, pause) {
  return stepsOfSession(url, [
    [0, 'initialized', { jsonrpc: '2.0', method: 'notifications/initialized' }, 202],
    [pause, 'tools/list', { jsonrpc: '2.0', id: 2, method: 'tools/list' }, 200],
    [pause, 'list_effects', { jsonrpc: '2.0', id: 3, method: 'tools/call', params: { name: 'list_effects', arguments: {} } }, 200],
    [pause, 'list_devices', { jsonrpc: '2.0', id: 4, method: 'tools/call', params: { name: 'list_devices', arguments: {} } }, 200],
  ]);
}

/**
 * A new session, then each step [wait ms, name, message, status] in turn; resolves with the steps
 * that failed (their names with what they got), none for a whole flow.
 */
async function stepsOfSession(url, steps) {
  const failed = [];
  let session;
  try {
    session = await openSession(url);
  } catch (error) {
    return [`initialize: ${error.status}`];
  }
  for (const [wait, name, message, status] of steps) {
    if (wait > 0) await sleep(wait);
    try {
      const got = await post(url, session, message);
      if (got.status !== status || got.answers.some((answer) => answer.error)) {
        failed.push(`${name}: ${got.status} ${JSON.stringify(got.answers)}`);
      }
    } catch (error) {
      failed.push(`${name}: ${error.message}`);
    }
  }
  return failed;
}

/**
 * One client that keeps `sessions` sessions busy, each with `inFlight` calls of validate_lua_script
 * on an endless script at all times, pausing `pauseAfterBusy` ms after a call answered "MCP server
 * busy". It runs in a worker thread of its own, so that its stream of calls does not hold up the
 * event loop of an honest client measured beside it. `busy()` counts the calls answered busy and
 * `answered()` all answers (as last reported); `stop()` ends the calls and drops those in flight.
 */
export async function busyClient(url, options = {}) {
  return crowdWorker('busy', url, options);
}

/** `loops` loops of fresh sessions (see runInitializeCrowd), in a worker thread; as busyClient. */
export async function initializeCrowd(url, options = {}) {
  return crowdWorker('initialize', url, options);
}

/** One process holding many served sessions that ping (see runServedCrowd), in a worker thread; as busyClient. */
export async function servedCrowd(url, options = {}) {
  return crowdWorker('served', url, options);
}

/** `clients` heavy readers from as many addresses (see runHeavyReaders), in a worker thread; as busyClient. */
export async function heavyReaders(url, options = {}) {
  return crowdWorker('heavy', url, options);
}

/** `perSecond` served sessions a second (see runSteadySessions), in a worker thread; as busyClient. */
export async function steadySessions(url, options = {}) {
  return crowdWorker('steady', url, options);
}

async function crowdWorker(kind, url, options) {
  const { Worker } = await import('node:worker_threads');
  const worker = new Worker(new URL(import.meta.url), { workerData: { kind, url, options } });
  let counts = { busy: 0, answered: 0, refused: 0 };
  worker.on('message', (message) => {
    if (message.counts) counts = message.counts;
  });
  await new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  return {
    busy: () => counts.busy,
    answered: () => counts.answered,
    refused: () => counts.refused,
    stop: async () => {
      const ended = new Promise((resolve) => worker.on('message', (message) => message.stopped && resolve()));
      worker.postMessage('stop');
      await ended;
      await worker.terminate();
    },
  };
}

const { isMainThread, parentPort, workerData } = await import('node:worker_threads');
if (!isMainThread && workerData?.url) {
  const run = { initialize: runInitializeCrowd, steady: runSteadySessions, busy: runBusyClient, heavy: runHeavyReaders, served: runServedCrowd }[workerData.kind];
  const client = await run(workerData.url, workerData.options);
  const report = () => parentPort.postMessage({ counts: { busy: client.busy(), answered: client.answered(), refused: client.refused?.() ?? 0 } });
  report();
  const timer = setInterval(report, 20);
  parentPort.on('message', async () => {
    clearInterval(timer);
    await client.stop();
    report();
    parentPort.postMessage({ stopped: true });
  });
}
