// What the browser test of the settings dialog's update section mounts against a real studio: the
// section alone, on a page of the studio's origin, with the bridge the app would use.
import '../../src/app.css';
export { mount } from 'svelte';
export { connectToServingBridge } from '../../src/lib/bridge/transport';
export { update } from '../../src/lib/stores/update.svelte';
export { default as UpdateSection } from '../../src/dialogs/settings/UpdateSection.svelte';
