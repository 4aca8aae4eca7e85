// The page's start. Order matters: the token is taken (and the fragment dropped) first, then the
// theme and text stores apply the stored choices, and only then is the first view drawn.
import './app.css';
import { mount } from 'svelte';
import { connectToServingBridge } from './lib/bridge/transport';
import { reportError } from './lib/bridge/report';
import { i18n } from './lib/stores/i18n.svelte';
import { themes } from './lib/stores/themes.svelte';
import { uiState } from './lib/stores/ui-state.svelte';
import { ledState } from './lib/stores/led-state.svelte';
import App from './App.svelte';

const client = connectToServingBridge();
void i18n;
void themes;
uiState.listenToBackend();
client.onConnectionChange((open) => {
  if (!open) void ledState.connection_lost();
});

window.addEventListener('unhandledrejection', (event) => {
  reportError('window.unhandledrejection', event.reason);
});

const target = document.getElementById('app');
if (target) mount(App, { target });
