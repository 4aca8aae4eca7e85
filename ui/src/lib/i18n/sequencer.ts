// Fixed texts of the segment properties panel: German in both languages, like the timeline's
// context menus.
export const SEQUENCER_FIXED = {
  clearSegmentTargets: 'Segment-Ziel entfernen → Track nutzen',
  ownTargets: 'Eigene Ziele',
  mixed: 'Gemischt',
  mixedNote: 'Gemischt — Änderung gilt für alle',
  differentEffects: ' verschiedene Effekte',
  loop: 'Loop',
};
