// The page's start. Order matters: the token is taken (and the fragment dropped) first, then the
// theme and text stores apply the stored choices, and only then is the first view drawn.
import './app.css';
import { mount } from 'svelte';
import { connectToServingBridge } from './lib/bridge/transport';
import { i18n } from './lib/stores/i18n.svelte';
import { themes } from './lib/stores/themes.svelte';
import { connection } from './lib/stores/connection.svelte';
import { devices } from './lib/stores/devices.svelte';
import { effects } from './lib/stores/effects.svelte';
import { ledState } from './lib/stores/led-state.svelte';
import { project } from './lib/stores/project.svelte';
import App from './App.svelte';

const client = connectToServingBridge();
void i18n;
void themes;
connection.follow(client);
let connectedBefore = false;
client.onConnectionChange((open) => {
  if (!open) return;
  // Back after a lost connection: what changed meanwhile arrived as events nobody received.
  if (connectedBefore) {
    void ledState.reconnected();
    void devices.load('if-different');
    void effects.syncFromBackend();
  }
  connectedBefore = true;
});

// What the page showed before a reload comes back before the first view could place fixtures anew.
void project.resume();
window.addEventListener('pagehide', () => project.rememberForReload());

const target = document.getElementById('app');
if (target) mount(App, { target });
