import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../../src/lib/bridge/transport';
import { TABLES } from '../../src/lib/stores/i18n.svelte';
import { withCrLf } from '../../src/lib/llm-guide';
import type { ActiveSlot, ParameterDefinition } from '../../src/lib/model/effect-definitions';
import { ERROR_LIST_LIMIT, cleanErrorMessage, errorLineOf } from '../../src/lib/model/script-errors';
import { EMPTY_PARAMETER_FORM, hundredthOfRange, initialValues, newParameterDefinition, parseParamsHeader, writeParamsHeader } from '../../src/lib/model/script-editor';
import { EffectsStore } from '../../src/lib/stores/effects.svelte';
import { ScriptLibraryStore } from '../../src/lib/stores/script-library.svelte';
import { RUNTIME_LOG_MS, ScriptsViewState } from '../../src/views/scripts/scripts-view.svelte';
import { FakeTransport } from '../support/fake-transport';

const SPEED_HEADER =
  '-- @params: [{"id":"speed","name":"Speed","param_type":{"type":"Float","config":{"default":50,"min":0,"max":10,"step":0.1}},"automatable":true}]';
const speed: ParameterDefinition = JSON.parse(SPEED_HEADER.slice('-- @params: '.length))[0];

describe('the parameter header', () => {
  it.each([
    ['a header line', `${SPEED_HEADER}\nfunction render() end`, [speed]],
    ['the whole text as one line', SPEED_HEADER, [speed]],
    ['CR LF after the header', `${SPEED_HEADER}\r\nx = 1`, [speed]],
    ['no header', 'function render() end', []],
    ['a header on the second line', `-- first\n${SPEED_HEADER}`, []],
    ['broken JSON', '-- @params: [{"id":', []],
  ])('reading %s', (_name, code, expected) => {
    expect(parseParamsHeader(code)).toEqual(expected);
  });

  it.each([
    ['replaces a header line', `-- @params: []\nbody`, [speed], `${SPEED_HEADER}\nbody`],
    ['keeps a first line without a header', `-- my script\nbody`, [speed], `${SPEED_HEADER}\n-- my script\nbody`],
    ['drops the header without parameters', `${SPEED_HEADER}\nbody`, [], 'body'],
    ['leaves a script without header and parameters alone', 'body\nmore', [], 'body\nmore'],
    ['writes the header over a text of one header line', SPEED_HEADER, [speed], `${SPEED_HEADER}\n`],
  ])('writing %s', (_name, code, parameters, expected) => {
    expect(writeParamsHeader(code, parameters)).toBe(expected);
  });

  it('a Float of 0..10 with the default left at 50 gets step 0.1 and its keys in order', () => {
    const made = newParameterDefinition({ ...EMPTY_PARAMETER_FORM, id: 'speed', name: 'Speed', min: 0, max: 10 }, []);
    expect(made.ok).toBe(true);
    if (!made.ok) return;
    expect(writeParamsHeader('function render() end', [made.definition]).split('\n')[0]).toBe(SPEED_HEADER);
  });

  it.each([
    [0.1, 3, 0.029],
    [0, 10, 0.1],
    [0, 100, 1],
    [-1.5, 1.5, 0.03],
    [0.3, 0.6, 0.003],
    [1e-7, 2e-7, 1e-9],
    [0, 1 / 3, 0.003333333333333333],
  ])('a Float from %d to %d steps by the short decimal %d', (min, max, step) => {
    expect(hundredthOfRange(min, max)).toBe(step);
    const made = newParameterDefinition({ ...EMPTY_PARAMETER_FORM, id: 'p', name: 'P', min, max, default: min }, []);
    expect(made.ok && JSON.stringify(made.definition)).toContain(`"step":${JSON.stringify(step)}}`);
  });

  it.each([
    ['Integer rounds', { type: 'Integer', min: 0.4, max: 9.6, default: 3.5 }, { type: 'Integer', config: { default: 4, min: 0, max: 10, step: 1 } }],
    ['Boolean', { type: 'Boolean' }, { type: 'Boolean', config: { default: false } }],
    ['Color', { type: 'Color' }, { type: 'Color', config: { default: [1, 1, 1, 1] } }],
  ] as const)('the form makes %s', (_name, fields, paramType) => {
    const made = newParameterDefinition({ ...EMPTY_PARAMETER_FORM, id: 'p', name: 'P', ...fields }, []);
    expect(made).toEqual({ ok: true, definition: { id: 'p', name: 'P', param_type: paramType, automatable: true } });
  });

  it.each([
    ['no id', { id: ' ', name: 'N' }, 'idAndNameRequired'],
    ['no name', { id: 'x', name: '' }, 'idAndNameRequired'],
    ['a taken id', { id: 'speed', name: 'N' }, 'paramIdExists'],
    ['min equal to max', { id: 'x', name: 'N', min: 5, max: 5 }, 'minBelowMax'],
    ['min above max', { id: 'x', name: 'N', min: 10, max: 0 }, 'minBelowMax'],
    ['an Integer range that rounds shut', { id: 'x', name: 'N', type: 'Integer' as const, min: 0.2, max: 0.4 }, 'minBelowMax'],
    ['an emptied number field', { id: 'x', name: 'N', max: Number.NaN }, 'minBelowMax'],
  ])('the form refuses %s', (_name, fields, refusal) => {
    expect(newParameterDefinition({ ...EMPTY_PARAMETER_FORM, ...fields }, [speed])).toEqual({ ok: false, refusal });
  });

  it('initial values are tagged by type; other types are left out', () => {
    const definition = (id: string, type: string, value: unknown) => ({ id, param_type: { type, config: { default: value } } });
    expect(
      initialValues([
        definition('f', 'Float', 0.5),
        definition('i', 'Integer', 3),
        definition('b', 'Boolean', true),
        definition('c', 'Color', [1, 0.5, 0, 1]),
        definition('e', 'Enum', 'a'),
      ]),
    ).toEqual({ f: { Float: 0.5 }, i: { Integer: 3 }, b: { Boolean: true }, c: { Color: { r: 1, g: 0.5, b: 0, a: 1 } } });
  });
});

describe('error texts', () => {
  it.each([
    ['a named chunk', `[string "validation"]:12: unexpected symbol near 'x'`, 12, `Zeile 12: unexpected symbol near 'x'`],
    [
      'the input chunk with prefixes and a trace',
      "Lua-Fehler: syntax error: input:3: 'end' expected near <eof>\nstack traceback:\n\t[C]: in ?",
      null,
      "Zeile 3: 'end' expected near <eof>",
    ],
    ['a runtime error of the effect chunk', `runtime error: [string "effect"]:5: attempt to call a nil value (global 'boom')`, 5, `Zeile 5: attempt to call a nil value (global 'boom')`],
    ['prefixes in any case', 'RUNTIME ERROR:   out of memory', null, 'out of memory'],
    ['no location', 'Lua-Fehler: kaputt', null, 'kaputt'],
  ])('%s', (_name, raw, line, cleaned) => {
    expect(errorLineOf(raw)).toBe(line);
    expect(cleanErrorMessage(raw, 'Zeile')).toBe(cleaned);
  });

  it('the guide is copied with CR LF line ends whatever the file holds', () => {
    expect(withCrLf('a\nb\r\nc\n')).toBe('a\r\nb\r\nc\r\n');
  });
});

describe('the scripts view', () => {
  let fake: FakeTransport;
  let effects: EffectsStore;
  let library: ScriptLibraryStore;
  let examples: { selected_example_code: string | null };
  let selected: string[];
  let clipboard: string[];
  let view: ScriptsViewState;
  let clock: number;

  beforeEach(() => {
    clock = 1700000000000;
    fake = new FakeTransport();
    setTransport(fake);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    effects = new EffectsStore(() => '2024-01-01T00:00:00.000Z');
    library = new ScriptLibraryStore();
    examples = { selected_example_code: null };
    selected = [];
    clipboard = [];
    effects.script_editor_code = 'function render()\nend\n';
    view = new ScriptsViewState({
      effects,
      library,
      examples,
      selectedFixtureIds: () => selected,
      texts: () => TABLES.de,
      language: () => 'de',
      writeClipboard: async (text) => void clipboard.push(text),
      now: () => clock,
      setTimer: () => 0,
    });
  });
  afterEach(() => {
    setTransport(null);
    vi.restoreAllMocks();
  });

  const slot = (id: string, targets: string[] | null): ActiveSlot => ({
    slot_id: id,
    effect_id: 'x',
    target_fixture_ids: targets,
    effect_definition: {} as ActiveSlot['effect_definition'],
    parameter_values: {},
  });

  it('a validation error lists the context and marks its line; success clears the mark', async () => {
    fake.answer('validate_lua_script', () => {
      throw new Error(`Lua-Fehler: syntax error: [string "validation"]:12: unexpected symbol near 'x'`);
    });
    await view.validate();
    expect(view.errors.entries).toEqual([`[Validierung] Zeile 12: unexpected symbol near 'x'`]);
    expect(view.status).toBe(`[Validierung] Zeile 12: unexpected symbol near 'x'`);
    expect(view.statusKind).toBe('fehler');
    expect(view.errorMark).toEqual({ line: 12 });
    expect(fake.callsOf('log_frontend_error')[0]?.args).toMatchObject({ source: 'scripts.Validierung' });
    fake.answer('validate_lua_script', () => null);
    await view.validate();
    expect([view.status, view.statusKind, view.errorMark]).toEqual(['Validierung erfolgreich', 'erfolg', { line: null }]);
  });

  it('a successful validation takes the validation errors off the list and keeps the others', async () => {
    fake.answer('validate_lua_script', () => {
      throw new Error(`[string "validation"]:3: '=' expected`);
    });
    await view.validate();
    view.onScriptError({ slot_id: 'lua-1', message: 'boom' });
    await view.validate();
    expect(view.errors.total).toBe(3);
    fake.answer('validate_lua_script', () => null);
    await view.validate();
    expect(view.errors.entries).toEqual(['[Laufzeit] boom']);
    expect(view.errors.total).toBe(1);
  });

  it("a slot's runtime errors go to the log at most once per interval, whatever the text; the list takes each", () => {
    const logged = () => fake.callsOf('log_frontend_error').map((call) => call.args.message);
    for (let frame = 0; frame < 120; frame++) {
      clock += 16;
      view.onScriptError({ slot_id: 'lua-1', message: `value ${frame}` });
      view.onScriptError({ slot_id: 'lua-2', message: `other ${frame}` });
    }
    expect(logged()).toEqual(['value 0', 'other 0']);
    expect(view.errors.total).toBe(240);
    clock += RUNTIME_LOG_MS;
    view.onScriptError({ slot_id: 'lua-1', message: 'later' });
    expect(logged()).toEqual(['value 0', 'other 0', 'later']);
  });

  it('runtime errors: listed once per message, marking only for the slot the editor started, again after a run', async () => {
    fake.answer('start_lua_effect', () => 'lua-7');
    await view.execute();
    expect(effects.script_editor_slot_id).toBe('lua-7');
    const own = `runtime error: [string "effect"]:5: boom`;
    for (let i = 0; i < 3; i++) view.onScriptError({ slot_id: 'lua-7', message: own });
    expect(view.errors.entries).toEqual(['[Laufzeit] Zeile 5: boom']);
    expect(view.errorMark).toEqual({ line: 5 });

    view.clearErrors();
    expect([view.errors.entries.length, view.errors.total, view.errorMark]).toEqual([0, 0, { line: null }]);
    // Another slot's error is listed, also with the same text, but marks nothing; two slots
    // failing in turns are each listed once.
    view.onScriptError({ slot_id: 'lua-99', message: own });
    const foreign = `runtime error: [string "effect"]:9: elsewhere`;
    for (let i = 0; i < 3; i++) {
      view.onScriptError({ slot_id: 'lua-99', message: foreign });
      view.onScriptError({ slot_id: 'mcp-lua-3', message: foreign });
    }
    expect(view.errors.entries).toEqual(['[Laufzeit] Zeile 5: boom', '[Laufzeit] Zeile 9: elsewhere', '[Laufzeit] Zeile 9: elsewhere']);
    expect(view.errorMark).toEqual({ line: null });

    await view.execute();
    view.onScriptError({ slot_id: 'lua-7', message: own });
    expect(view.errors.entries).toHaveLength(4);
    expect(view.errorMark).toEqual({ line: 5 });
  });

  it('a message that changes every frame keeps the newest entries only; the header counts all', () => {
    const count = ERROR_LIST_LIMIT + 50;
    for (let i = 0; i < count; i++) view.onScriptError({ slot_id: 's', message: `value ${i}` });
    expect(view.errors.total).toBe(count);
    expect(view.errors.entries).toHaveLength(ERROR_LIST_LIMIT);
    expect(view.errors.entries[0]).toBe('[Laufzeit] value 50');
    expect(view.errors.entries.at(-1)).toBe(`[Laufzeit] value ${count - 1}`);
  });

  it('the form refuses an empty range with its text and adds nothing', () => {
    view.openForm();
    view.form = { ...EMPTY_PARAMETER_FORM, id: 'speed', name: 'Speed', min: 10, max: 10 };
    view.addParameter();
    expect([view.status, view.statusKind]).toEqual(['Min muss kleiner als Max sein', 'fehler']);
    expect(view.parameters).toEqual([]);
    expect(view.formOpen).toBe(true);
    expect(TABLES.en.scripts.minBelowMax).toBe('Min must be less than max');
  });

  it('a parameter rewrites the header; a header deleted by hand keeps the list; the next one writes it fresh', () => {
    view.form = { ...EMPTY_PARAMETER_FORM, id: 'speed', name: 'Speed', min: 0, max: 10 };
    view.addParameter();
    expect(view.status).toBe('Parameter "Speed" hinzugefuegt');
    expect(view.code).toBe(`${SPEED_HEADER}\nfunction render()\nend\n`);
    expect([effects.script_editor_code, effects.script_editor_params, effects.script_parameters]).toEqual([view.code, [speed], [speed]]);
    expect(view.form).toEqual(EMPTY_PARAMETER_FORM);

    view.editCode('function render()\nend\n');
    expect(view.parameters).toEqual([speed]);
    view.form = { ...EMPTY_PARAMETER_FORM, id: 'on', name: 'On', type: 'Boolean' };
    view.addParameter();
    expect(parseParamsHeader(view.code).map((p) => p.id)).toEqual(['speed', 'on']);

    view.editCode(`${SPEED_HEADER}\nx = 1`);
    expect(view.parameters).toEqual([speed]);
    view.removeParameter('speed');
    expect([view.code, view.status]).toEqual(['x = 1', 'Parameter "Speed" entfernt']);
  });

  it('a run with two fixtures selected replaces the slots on them and the global ones', async () => {
    effects.active_slots = new Map([
      ['g', slot('g', null)],
      ['bc', slot('bc', ['B', 'C'])],
      ['d', slot('d', ['D'])],
    ]);
    selected = ['A', 'B'];
    view.editCode(`${SPEED_HEADER}\nfunction render() end`);
    fake.answer('start_lua_effect', () => 'lua-1');
    await view.execute();
    expect(fake.calls.map((call) => call.cmd).filter((cmd) => cmd !== 'log_frontend_error')).toEqual(['apply_device_config', 'start_lua_effect']);
    expect(fake.callsOf('start_lua_effect')[0]?.args).toEqual({
      sourceCode: view.code,
      name: null,
      parameterJson: JSON.stringify([speed]),
      targetFixtureIds: ['A', 'B'],
      initialParameterJson: '{"speed":{"Float":50}}',
    });
    expect([...effects.active_slots.keys()]).toEqual(['d', 'lua-1']);
    const started = effects.active_slots.get('lua-1')!;
    expect(started.effect_definition.id).toBe('lua-1700000000000');
    expect(started.effect_definition.computation).toEqual({ model: 'Lua', source_code: view.code });
    expect(effects.selected_slot_id).toBe('lua-1');
    expect([view.status, view.statusKind]).toEqual(['Skript läuft', 'erfolg']);
  });

  it('import: a Lua package is only shown, a built-in one is refused and leaves the editor alone', async () => {
    const before = view.code;
    fake.answer('plugin:dialog|open', () => '/tmp/builtin.hfx');
    fake.answer('import_hfx', () => JSON.stringify({ computation: { model: 'BuiltIn', effect_id: 'regenbogen' }, metadata: { name: 'R' } }));
    await view.importHfx();
    expect([view.status, view.statusKind, view.code]).toEqual(['HFX enthaelt kein Lua-Skript', 'fehler', before]);

    fake.answer('import_hfx', () =>
      JSON.stringify({ computation: { model: 'Lua', source_code: 'x = 2' }, parameter: [speed], metadata: { name: '<b>Pack</b>' } }),
    );
    await view.importHfx();
    expect([view.code, view.parameters, view.status]).toEqual(['x = 2', [speed], 'HFX geladen: <b>Pack</b>']);
    expect(fake.callsOf('start_lua_effect')).toEqual([]);

    fake.answer('plugin:dialog|open', () => null);
    await view.importHfx();
    expect([view.status, view.statusKind]).toEqual(['Import abgebrochen', 'bereit']);
  });

  it('export asks for the file with its title, name and filter and writes the made definition', async () => {
    fake.answer('create_hfx_from_script', () => '{"id":"made"}');
    fake.answer('plugin:dialog|save', () => '/tmp/out.hfx');
    await view.exportHfx();
    expect(fake.callsOf('create_hfx_from_script')[0]?.args).toEqual({
      name: 'Mein Skript-Effekt',
      description: 'Benutzerdefinierter Lua-Skript-Effekt',
      sourceCode: view.code,
      parameterJson: null,
    });
    expect(fake.callsOf('plugin:dialog|save')[0]?.args).toEqual({
      options: { title: 'Effekt als .hfx speichern', defaultPath: 'mein-effekt.hfx', filters: [{ name: 'HFX Effekt-Paket', extensions: ['hfx'] }] },
    });
    expect(fake.callsOf('export_hfx')[0]?.args).toEqual({ definitionJson: '{"id":"made"}', path: '/tmp/out.hfx' });
    expect(view.status).toBe('HFX gespeichert: /tmp/out.hfx');
  });

  it('outside code, examples and library scripts', () => {
    view.takeExternalCode(`${SPEED_HEADER}\nfrom outside`);
    expect([view.parameters, view.status]).toEqual([[speed], 'Skript extern geladen']);

    examples.selected_example_code = `${SPEED_HEADER}\nexample`;
    view.takeExample(`${SPEED_HEADER}\nexample`);
    expect([view.code, examples.selected_example_code, view.status]).toEqual([`${SPEED_HEADER}\nexample`, null, 'Beispiel geladen (1 Parameter)']);

    library.scripts = [{ id: 'l1', name: 'Mine', description: '', source_code: 'lib code', parameter: [] }];
    library.active_script_id = 'l1';
    view.takeExample('lib code');
    expect(view.status).toBe('"Mine" geladen');
    view.takeExample('other code');
    expect([library.active_script_id, view.status]).toEqual([null, 'Beispiel geladen']);
  });

  it('save updates the active script, save as new offers a copy, a blank name is refused', async () => {
    library.scripts = [{ id: 'l1', name: 'Mine', description: 'd', source_code: 'x', parameter: [] }];
    library.active_script_id = 'l1';
    fake.answer('load_script_library', () => JSON.stringify(library.scripts));
    await view.save();
    expect(fake.callsOf('update_script_in_library')).toHaveLength(1);
    expect(view.status).toBe('"Mine" aktualisiert');
    view.saveCopy();
    expect([view.saveOpen, view.saveAsNew, view.saveName, view.saveDescription]).toEqual([true, true, 'Mine (Kopie)', 'd']);
    view.saveName = '  ';
    await view.confirmSave();
    expect(view.status).toBe('Name erforderlich');
    view.saveName = ' Copy ';
    await view.confirmSave();
    expect(fake.callsOf('save_script_to_library')[0]?.args).toMatchObject({ name: 'Copy', description: 'd' });
    expect([view.status, view.saveOpen]).toEqual(['"Copy" gespeichert', false]);
  });

  it('a script saved under a name becomes the active one and names its running slot, then and at the next run', async () => {
    let next = 0;
    fake.answer('start_lua_effect', () => `lua-${++next}`);
    fake.answer('save_script_to_library', () => 'new-id');
    fake.answer('load_script_library', () =>
      JSON.stringify([{ id: 'new-id', name: 'Glow', description: '', source_code: effects.script_editor_code, parameter: [] }]),
    );
    await view.execute();
    expect(effects.active_slots.get('lua-1')?.effect_definition.metadata.name).toBe('Lua Script');
    await view.save();
    view.saveName = 'Glow';
    await view.confirmSave();
    expect(library.active_script_id).toBe('new-id');
    expect(effects.active_slots.get('lua-1')?.effect_definition.metadata.name).toBe('Glow');
    await view.execute();
    expect(effects.active_slots.get('lua-2')?.effect_definition.metadata.name).toBe('Glow');
  });

  it('the guide goes to the clipboard', async () => {
    await view.copyGuide();
    expect(clipboard).toHaveLength(1);
    expect(clipboard[0]).toMatch(/^You are an LED effect generator for Lumavant Studio\./);
    expect(clipboard[0]!.replace(/\r\n/g, '')).not.toMatch(/[\r\n]/);
    expect(view.guideCopied).toBe(true);
  });
});
