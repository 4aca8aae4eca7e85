// The example scripts of the browser panel, in the order the panel lists them. Each file's first
// line carries its parameter header, its second line says what it does.
import s01 from './01-rainbow.lua?raw';
import s02 from './02-pulse.lua?raw';
import s03 from './03-color-change.lua?raw';
import s04 from './04-gradient.lua?raw';
import s05 from './05-chase.lua?raw';
import s06 from './06-scanner.lua?raw';
import s07 from './07-color-wipe.lua?raw';
import s08 from './08-bounce.lua?raw';
import s09 from './09-meteor.lua?raw';
import s10 from './10-sparkle.lua?raw';
import s11 from './11-twinkle-stars.lua?raw';
import s12 from './12-fire.lua?raw';
import s13 from './13-ocean-waves.lua?raw';
import s14 from './14-lightning.lua?raw';
import s15 from './15-aurora.lua?raw';
import s16 from './16-plasma.lua?raw';
import s17 from './17-strobe.lua?raw';
import s18 from './18-lava-lamp.lua?raw';
import s19 from './19-warm-white.lua?raw';
import s20 from './20-bass-pulse.lua?raw';
import s21 from './21-vu-meter.lua?raw';
import s22 from './22-2d-rainbow-swirl.lua?raw';
import s23 from './23-2d-radar.lua?raw';
import s24 from './24-2d-plasma.lua?raw';
import s25 from './25-2d-ripples.lua?raw';
import s26 from './26-2d-checkerboard.lua?raw';
import s27 from './27-2d-fire.lua?raw';
import s28 from './28-2d-matrix-rain.lua?raw';
import s29 from './29-2d-spotlight.lua?raw';
import s30 from './30-2d-waves.lua?raw';
import s31 from './31-2d-kaleidoscope.lua?raw';

export interface ExampleScript {
  name: string;
  source: string;
}

export const EXAMPLE_SCRIPTS: readonly ExampleScript[] = [
  { name: "Rainbow", source: s01 },
  { name: "Pulse", source: s02 },
  { name: "Color Change", source: s03 },
  { name: "Gradient", source: s04 },
  { name: "Chase", source: s05 },
  { name: "Scanner", source: s06 },
  { name: "Color Wipe", source: s07 },
  { name: "Bounce", source: s08 },
  { name: "Meteor", source: s09 },
  { name: "Sparkle", source: s10 },
  { name: "Twinkle Stars", source: s11 },
  { name: "Fire", source: s12 },
  { name: "Ocean Waves", source: s13 },
  { name: "Lightning", source: s14 },
  { name: "Aurora", source: s15 },
  { name: "Plasma", source: s16 },
  { name: "Strobe", source: s17 },
  { name: "Lava Lamp", source: s18 },
  { name: "Warm White", source: s19 },
  { name: "Bass Pulse", source: s20 },
  { name: "VU Meter", source: s21 },
  { name: "2D Rainbow Swirl", source: s22 },
  { name: "2D Radar", source: s23 },
  { name: "2D Plasma", source: s24 },
  { name: "2D Ripples", source: s25 },
  { name: "2D Checkerboard", source: s26 },
  { name: "2D Fire", source: s27 },
  { name: "2D Matrix Rain", source: s28 },
  { name: "2D Spotlight", source: s29 },
  { name: "2D Waves", source: s30 },
  { name: "2D Kaleidoscope", source: s31 },
];
