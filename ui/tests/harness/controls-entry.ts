// What the browser test of the shared controls mounts: the components and Svelte's mount.
import '../../src/app.css';
export { mount, unmount, flushSync } from 'svelte';
export { default as ControlsGallery } from './ControlsGallery.svelte';
