// The timeline's colour slots and their defaults; a host theme is merged over them.
export interface TimelineTheme {
  background: string;
  ruler: string;
  rulerBand: string;
  gridLine: string;
  gridLineMajor: string;
  trackLine: string;
  text: string;
  textMuted: string;
  playhead: string;
  selectionStroke: string;
  guide: string;
  kfStrip: string;
  kfCurve: string;
  kfPoint: string;
  kfHandle: string;
  surface: string;
  surfaceHover: string;
}

export const DEFAULT_TIMELINE_THEME: TimelineTheme = {
  background: '#1e1e1e',
  ruler: '#222222',
  rulerBand: '#1a1a1a',
  gridLine: '#333333',
  gridLineMajor: '#444444',
  trackLine: '#333333',
  text: '#ececec',
  textMuted: '#999999',
  playhead: '#f87171',
  selectionStroke: '#fbbf24',
  guide: '#3b82f6',
  kfStrip: '#0d0d0d',
  kfCurve: '#fbbf24',
  kfPoint: '#fcd34d',
  kfHandle: '#3b82f6',
  surface: '#262626',
  surfaceHover: '#303030',
};

export function mergeTheme(theme?: Partial<TimelineTheme> | null): TimelineTheme {
  const merged = { ...DEFAULT_TIMELINE_THEME };
  if (theme) {
    for (const key of Object.keys(merged) as (keyof TimelineTheme)[]) {
      const value = theme[key];
      if (typeof value === 'string' && value !== '') merged[key] = value;
    }
  }
  return merged;
}

/** The user-interface theme's colour keys each slot is drawn in. */
export const THEME_SLOT_KEYS: Record<keyof TimelineTheme, string> = {
  background: 'hintergrund',
  ruler: 'panel-kopf',
  rulerBand: 'oberflaeche',
  gridLine: 'rand',
  gridLineMajor: 'rand-hell',
  trackLine: 'rand',
  text: 'text',
  textMuted: 'text-gedaempft',
  playhead: 'fehler',
  selectionStroke: 'warnung',
  guide: '#3b82f6',
  kfStrip: 'oberflaeche-hover',
  kfCurve: 'warnung',
  kfPoint: 'text',
  kfHandle: '#3b82f6',
  surface: 'oberflaeche-hell',
  surfaceHover: 'oberflaeche-hover',
};

/** Timeline colours from a user-interface theme's colours (entries starting with "#" are fixed). */
export function themeFromColors(colors: Record<string, string>): TimelineTheme {
  const out = {} as TimelineTheme;
  for (const [slot, key] of Object.entries(THEME_SLOT_KEYS) as [keyof TimelineTheme, string][]) {
    out[slot] = key.startsWith('#') ? key : (colors[key] ?? DEFAULT_TIMELINE_THEME[slot]);
  }
  return out;
}
