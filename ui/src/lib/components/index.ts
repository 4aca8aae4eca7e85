// The controls the views share.
export { default as Button } from './Button.svelte';
export { default as Checkbox } from './Checkbox.svelte';
export { default as ColorPicker } from './ColorPicker.svelte';
export { default as Field } from './Field.svelte';
export { default as NumberField } from './NumberField.svelte';
export { default as SelectBox } from './SelectBox.svelte';
export { default as Slider } from './Slider.svelte';
export { default as Switch } from './Switch.svelte';
export { default as TextField } from './TextField.svelte';
export type { SelectOption } from './select-model.svelte';
