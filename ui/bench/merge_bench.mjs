#!/usr/bin/env node
// Bringing a page's change over onto the studio's newer show, in Node, on a show of about 8 MiB
// (the studio's sequence bound; the show of bench/ui/sequence_replaced_bench.mjs) with one change
// on each side: the page renames one segment, the studio another.
// - `mergeShow` alone, warm, twice: with the page's show made from the studio's copy it took (its
//   untouched segments the very objects of the base), and with the base a copy parsed apart from
//   the page's show (after the page's own send the studio's echo becomes the base).
// - the sequence store as a page meets it: "sequence-replaced" of the studio's newer show while the
//   page holds an unsent edit (the bring-over: merge, the send's text), and beside it a plain
//   "sequence-replaced" of the same show into a page without unsent work.
// Floor: `JSON.parse` of the same show's text in the same run (a page pays it for every frame it
// takes), so the figures read as ratios on any machine. Aim: each at most 0.2 of the floor, so that
// with the parse a page's bring-over stays within 1.2 times what the browser pays to take the show.
//
//   node ui/bench/merge_bench.mjs [rounds, default 15] [MiB, default 8]
import { cpus, loadavg } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { performance } from 'node:perf_hooks';
import { importBundled } from './bundled.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const rounds = Number(process.argv[2] ?? 15);
const mib = Number(process.argv[3] ?? 8);

const ui = await importBundled('merge');
const { sizedShow } = await import(join(here, '..', '..', 'tests', 'e2e', 'show_file.mjs'));

const load = () => `load ${loadavg().map((v) => v.toFixed(2)).join(' ')}, ${cpus().length} cores`;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const text = JSON.stringify(sizedShow(mib * 1048576));
const renamed = (show, index, label) => ({ ...show, segments: show.segments.map((segment, i) => (i === index ? { ...segment, label } : segment)) });
const theirsText = (round) => JSON.stringify(renamed(JSON.parse(text), 7, `Studio ${round}`));
const segments = JSON.parse(text).segments.length;
const middle = Math.floor(segments / 2);

function time(run) {
  const samples = [];
  for (let i = 0; i < rounds; i++) {
    const prepared = run.prepare(i);
    const start = performance.now();
    run.act(prepared, i);
    samples.push(performance.now() - start);
  }
  return median(samples);
}

const floor = time({ prepare: () => null, act: () => JSON.parse(text) });
const fromTaken = time({
  prepare: (i) => {
    const base = JSON.parse(text);
    return { base, mine: renamed(base, middle, `Page ${i}`), theirs: JSON.parse(theirsText(i)) };
  },
  act: ({ base, mine, theirs }) => ui.mergeShow(base, mine, theirs),
});
const fromEcho = time({
  prepare: (i) => ({ base: JSON.parse(text), mine: renamed(JSON.parse(text), middle, `Page ${i}`), theirs: JSON.parse(theirsText(i)) }),
  act: ({ base, mine, theirs }) => ui.mergeShow(base, mine, theirs),
});

// The store against a bridge that takes every send; its "sequence-replaced" listener is called as
// the bridge calls it, with the frame's show already parsed.
const listeners = new Map();
let sent = 0;
ui.setTransport({
  invoke: (cmd) => {
    if (cmd === 'set_sequence') sent++;
    return Promise.resolve(null);
  },
  listen: (event, handler) => {
    listeners.set(event, handler);
    return () => listeners.delete(event);
  },
  createChannel: () => ({ id: 1, ref: '__CHANNEL__:1', close() {} }),
});
const store = new ui.SequencerStore();
store.subscribe();
let revision = 0;
const replaced = (sequence) => listeners.get('sequence-replaced')({ event: 'sequence-replaced', id: 0, payload: { sequence, revision: ++revision, change: 'edit', origin: 'mcp' } });
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

async function storeTime(withEdit) {
  const samples = [];
  for (let i = 0; i < rounds; i++) {
    replaced(JSON.parse(text));
    await settle();
    if (withEdit) store.setLabel(`Page show ${i}`) && store.updateSegment(store.sequence.segments[middle].id, { label: `Page ${i}` });
    await settle();
    const theirs = JSON.parse(theirsText(i));
    const before = sent;
    const start = performance.now();
    replaced(theirs);
    samples.push(performance.now() - start);
    await settle();
    if (withEdit && sent === before) throw new Error('the bring-over sent nothing');
  }
  return median(samples);
}
const plain = await storeTime(false);
const bringOver = await storeTime(true);

console.log(`show of ${(text.length / 1048576).toFixed(2)} MiB, ${segments} segments; median of ${rounds} (${load()})`);
console.log(`  floor, JSON.parse of the show's text: ${floor.toFixed(1)} ms`);
const row = (name, ms) => console.log(`  ${name}: ${ms.toFixed(1)} ms, ${(ms / floor).toFixed(2)} of the floor`);
row('mergeShow, the page\'s show made from the copy it took', fromTaken);
row('mergeShow, the base parsed apart from the page\'s show', fromEcho);
row('store, "sequence-replaced" without unsent work', plain);
row('store, "sequence-replaced" over an unsent edit (bring-over and its send)', bringOver);
