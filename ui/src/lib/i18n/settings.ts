// Texts of the toolbar, the status bar and the settings dialog that the two shared tables do not
// carry. Same keys in both languages; several labels are English or German in both (the remote
// control section is German only).
import type { Language } from './language';

const remote = {
  heading: 'Externe Steuerung',
  restTitle: 'HTTP/REST-API',
  restLine: 'Für Stream Deck, Bitfocus Companion, Home Assistant …',
  restSwitch: 'REST aktivieren',
  bind: 'Bind',
  port: 'Port',
  tokenReplace: 'Neues Token (leer = entfernen)',
  tokenOptional: 'Optionales Bearer-Token',
  example: 'z.B.',
  oscTitle: 'OSC (UDP)',
  oscSwitch: 'OSC aktivieren',
  restart: 'Änderungen an Aktivierung/Port/Bind werden erst nach App-Neustart wirksam.',
  openBeyondLoopback:
    'REST lauscht über diesen Rechner hinaus: Andere Rechner werden abgewiesen, bis ein Token gesetzt ist.',
  cueNote: 'Jedes Preset ist automatisch ein Cue — ausloesbar per Name oder Position',
  cueNote2: '(1, 2, 3 …) via REST oder OSC. Es muss nichts eingestellt werden.',
};

const de = {
  productName: 'Lumavant Studio',
  newProject: 'Neues Projekt',
  unsaved: 'Ungespeicherte Änderungen',
  projectName: 'Projektname',
  oneDevice: 'Device',
  leds: 'LEDs',
  active: 'Active',
  renderTitle: 'Render Loop FPS (Backend, Ziel: ',
  uiTitle: 'UI FPS (Frontend)',
  dark: 'Dark',
  light: 'Light',
  outputFps: 'Output FPS',
  fpsUnit: 'fps',
  fpsNote: 'Render- und Ausgabefrequenz. Niedrigere Werte reduzieren die CPU-Last.',
  audioInput: 'Audio Input',
  microphone: 'Mikrofon',
  start: 'Starten',
  stop: 'Stoppen',
  defaultDevice: ' (Standard)',
  gain: 'Gain',
  autoGain: 'Auto Gain',
  agcOn: 'AGC An',
  agcOff: 'AGC Aus',
  bass: 'Bass',
  mids: 'Mids',
  highs: 'Highs',
  noInterfaces: 'No network interfaces found',
  url: 'URL',
  copied: 'Kopiert',
  ...remote,
};

export type SettingsTexts = typeof de;

const en: SettingsTexts = {
  productName: 'Lumavant Studio',
  newProject: 'Neues Projekt',
  unsaved: 'Unsaved changes',
  projectName: 'Project name',
  oneDevice: 'Device',
  leds: 'LEDs',
  active: 'Active',
  renderTitle: 'Render Loop FPS (Backend, Ziel: ',
  uiTitle: 'UI FPS (Frontend)',
  dark: 'Dark',
  light: 'Light',
  outputFps: 'Output FPS',
  fpsUnit: 'fps',
  fpsNote: 'Render- und Ausgabefrequenz. Niedrigere Werte reduzieren die CPU-Last.',
  audioInput: 'Audio Input',
  microphone: 'Mikrofon',
  start: 'Start',
  stop: 'Stop',
  defaultDevice: ' (Standard)',
  gain: 'Gain',
  autoGain: 'Auto Gain',
  agcOn: 'AGC An',
  agcOff: 'AGC Aus',
  bass: 'Bass',
  mids: 'Mids',
  highs: 'Highs',
  noInterfaces: 'No network interfaces found',
  url: 'URL',
  copied: 'Copied',
  ...remote,
};

export const SETTINGS_TEXTS: Record<Language, SettingsTexts> = { de, en };
