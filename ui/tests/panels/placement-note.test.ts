import { describe, expect, it } from 'vitest';
import { PANEL_TEXTS } from '../../src/lib/i18n/panels';
import { placementNote, type TimelinePlacement } from '../../src/panels/browser/browser';

// The note a placement gets names where the segments went, in both languages.
describe('the placement note', () => {
  const segment: TimelinePlacement = { kind: 'segment', name: 'Regenbogen', track: 2, start_ms: 2000, end_ms: 7000 };
  const look: TimelinePlacement = { kind: 'look', name: 'Intro', count: 3, start_ms: 1000 };
  it.each([
    ['en', segment, false, '"Regenbogen" is now on the sequencer\'s timeline: track 2, 0:02.0 to 0:07.0.'],
    ['en', look, true, '"Intro" is now on the sequencer\'s timeline: 3 segments from 0:01.0. The live effects were stopped: a loaded sequence and live effects do not run together.'],
    ['de', segment, true, '„Regenbogen“ liegt jetzt auf der Timeline im Sequencer: Spur 2, 0:02.0 bis 0:07.0. Die Live-Effekte wurden gestoppt: eine geladene Sequenz und Live-Effekte laufen nicht zugleich.'],
    ['de', look, false, '„Intro“ liegt jetzt auf der Timeline im Sequencer: 3 Segmente ab 0:01.0.'],
    ['en', { kind: 'noRoom', name: 'Comet' }, false, '"Comet" was not placed: the show has no length. Give it one under "Duration".'],
    ['de', { kind: 'noRoom', name: 'Comet' }, true, '„Comet“ wurde nicht platziert: die Show hat keine Länge. Gib ihr unter „Dauer“ eine Länge.'],
  ] as const)('%s: %j, live stopped %s', (language, placed, liveStopped, text) => {
    expect(placementNote(placed, liveStopped, PANEL_TEXTS[language])).toBe(text);
  });
});
