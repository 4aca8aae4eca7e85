#!/usr/bin/env node
// The stores in Node against an answering fake bridge: one edit with its undo step on a sequence
// of 1,000 segments, and a devices reload of 1,000 fixtures. Prints the median and the 95th
// percentile of each, next to a floor measured in the same run (a structured clone of the same
// data), so the figures read as ratios on any machine.
//
//   node ui/bench/stores_bench.mjs [rounds, default 200]
import { performance } from 'node:perf_hooks';
import { importBundled } from './bundled.mjs';

const rounds = Number(process.argv[2] ?? 200);

const stores = await importBundled('stores');

const SEGMENTS = 1000;
const FIXTURES = 1000;

const devices = [];
for (let d = 0; d < 10; d++) {
  const fixtures = [];
  for (let f = 0; f < FIXTURES / 10; f++) {
    fixtures.push({ id: `f-${d}-${f}`, name: `Fixture ${f}`, led_type: 'RGB', start_address: 1, universe: f, led_count: 170, pixel_offset: 0, color_order: ['R', 'G', 'B'] });
  }
  devices.push({ id: `d-${d}`, name: `Device ${d}`, protocol: 'ArtNet', connection: { ip: '127.0.0.1', port: 6454 }, fixtures, fixture_gruppen: [], status: 'Online' });
}

const answers = { list_devices: () => structuredClone(devices) };
stores.setTransport({
  invoke: (cmd) => Promise.resolve(answers[cmd] ? answers[cmd]() : null),
  listen: () => () => {},
  createChannel: () => ({ id: 1, ref: '__CHANNEL__:1', close() {} }),
});

function stats(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  return { median: sorted[Math.floor(sorted.length / 2)], p95: sorted[Math.floor(sorted.length * 0.95)] };
}

async function measure(run) {
  const samples = [];
  for (let i = 0; i < rounds; i++) {
    const start = performance.now();
    await run(i);
    samples.push(performance.now() - start);
  }
  return stats(samples);
}

// Sequence: 1,000 segments on 8 tracks.
const sequencer = new stores.SequencerStore();
await sequencer.newSequence('Bench', 3_600_000);
for (let i = 0; i < SEGMENTS; i++) sequencer.addSegment({ id: 'welle', metadata: { name: 'Welle' }, computation: { model: 'BuiltIn', effect_id: 'welle' } }, i * 3000, i * 3000 + 2500, i % 8);
const ids = sequencer.sequence.segments.map((segment) => segment.id);
const edit = await measure((i) => sequencer.updateSegment(ids[i % ids.length], { start_ms: (i % ids.length) * 3000 + (i % 2) }));
const sequenceFloor = await measure(() => void structuredClone(sequencer.sequence));

const store = new stores.DevicesStore();
const reload = await measure(() => store.load('if-different'));
const devicesFloor = await measure(() => void structuredClone(devices));

const line = (name, figure, floor) =>
  console.log(`${name}: median ${figure.median.toFixed(2)} ms, p95 ${figure.p95.toFixed(2)} ms; floor (structured clone) median ${floor.median.toFixed(2)} ms; ratio ${(figure.median / floor.median).toFixed(1)}`);
line(`edit with undo step, ${SEGMENTS} segments`, edit, sequenceFloor);
line(`devices reload, ${FIXTURES} fixtures`, reload, devicesFloor);
console.log(`aim: each median at most 5 ms (${rounds} rounds)`);
const textFloor = await measure(() => void JSON.stringify(sequencer.sequence));
console.log(`sequence text alone (the undo step's floor): median ${textFloor.median.toFixed(2)} ms; load average ${(await import('node:os')).loadavg()[0].toFixed(1)}`);
