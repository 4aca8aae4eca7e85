// Pure parts of the effects store: the definitions the UI makes for built-in and outside-script
// slots, the parameter header of a script, and the rule by which a new slot replaces running ones.

export interface CatalogueEntry {
  id: string;
  name: string;
  description: string;
}
export type ParameterDefinition = { id: string; [key: string]: unknown };
export interface EffectDefinition {
  hfx_version: string;
  id: string;
  metadata: {
    name: string;
    author: { name: string };
    description: string;
    version: string;
    tags: string[];
    created_at: string;
    updated_at: string;
  };
  parameter: ParameterDefinition[];
  computation: { model: 'BuiltIn'; effect_id: string } | { model: 'Lua'; source_code: string };
  capabilities: { category: string; animated: boolean; audio_reactive: boolean; composite: boolean; dimensions: string[] };
}
export interface ActiveSlot {
  slot_id: string;
  effect_id: string;
  target_fixture_ids: string[] | null;
  effect_definition: EffectDefinition;
  parameter_values: Record<string, unknown>;
}
export interface SlotSnapshot {
  effect_definition: EffectDefinition;
  parameter: Record<string, unknown>;
  target_fixture_ids: string[] | null;
}

const CAPABILITIES = { category: 'Animated', animated: true, audio_reactive: false, composite: false, dimensions: ['Strip1D'] };

export function builtInDefinition(effectId: string, entry: CatalogueEntry | undefined, parameter: ParameterDefinition[], now: string): EffectDefinition {
  return {
    hfx_version: '1.0.0',
    id: effectId,
    metadata: {
      name: entry?.name ?? effectId,
      author: { name: 'Lumavant' },
      description: entry?.description ?? '',
      version: '1.0.0',
      tags: [],
      created_at: now,
      updated_at: now,
    },
    parameter,
    computation: { model: 'BuiltIn', effect_id: effectId },
    capabilities: { ...CAPABILITIES, dimensions: [...CAPABILITIES.dimensions] },
  };
}

export function scriptDefinition(effectId: string, sourceCode: string, parameter: ParameterDefinition[], now: string): EffectDefinition {
  return {
    hfx_version: '1.0.0',
    id: effectId,
    metadata: {
      name: 'MCP Script',
      author: { name: 'MCP' },
      description: 'Script effect via MCP',
      version: '1.0.0',
      tags: ['skript', 'mcp'],
      created_at: now,
      updated_at: now,
    },
    parameter,
    computation: { model: 'Lua', source_code: sourceCode },
    capabilities: { ...CAPABILITIES, dimensions: [...CAPABILITIES.dimensions] },
  };
}

/** The JSON list after "@params:" on the script's first line; anything else gives []. */
export function parameterHeader(sourceCode: string): ParameterDefinition[] {
  const firstLine = sourceCode.split(/\r?\n/, 1)[0] ?? '';
  const at = firstLine.indexOf('@params:');
  if (at < 0) return [];
  try {
    const list = JSON.parse(firstLine.slice(at + '@params:'.length).trim()) as unknown;
    return Array.isArray(list) ? (list.filter((item) => item && typeof item === 'object') as ParameterDefinition[]) : [];
  } catch {
    return [];
  }
}

/**
 * The slots that stay when a slot with `targets` starts, as the render loop does it: with targets,
 * slots sharing a fixture with them and slots without targets go; without targets (null) all go.
 */
export function slotsSurviving<T extends { target_fixture_ids: string[] | null }>(slots: T[], targets: string[] | null): T[] {
  if (targets === null) return [];
  const wanted = new Set(targets);
  return slots.filter((slot) => slot.target_fixture_ids !== null && !slot.target_fixture_ids.some((id) => wanted.has(id)));
}

export const SCRIPT_EDITOR_EXAMPLE = `-- A rainbow that moves along the strip
function render()
  for i = 0, led_count - 1 do
    local position = i / math.max(1, led_count)
    local hue = (position * 360 + time * 60) % 360
    set_led_hsv(i, hue, 1, 1)
  end
end
`;
