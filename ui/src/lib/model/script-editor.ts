// The script editor's model: the parameter header of a Lua script (its first line, "-- @params: "
// and a compact JSON list), the parameter records its form makes, and the initial values and the
// local definition of a run.
import { parameterHeader, type EffectDefinition, type ParameterDefinition } from './effect-definitions';

export const PARAMS_MARK = '@params:';
export const PARAMETER_TYPES = ['Float', 'Integer', 'Boolean', 'Color'] as const;
export type NewParameterType = (typeof PARAMETER_TYPES)[number];

/** The parameter list of the script's first line; no header or unreadable JSON gives []. */
export const parseParamsHeader = (code: string): ParameterDefinition[] => parameterHeader(code);

/** The code with its header line replaced by one for `parameters` (or dropped when there are none). */
export function writeParamsHeader(code: string, parameters: readonly ParameterDefinition[]): string {
  const breakAt = code.indexOf('\n');
  const first = breakAt < 0 ? code : code.slice(0, breakAt);
  const rest = first.includes(PARAMS_MARK) ? (breakAt < 0 ? '' : code.slice(breakAt + 1)) : code;
  if (parameters.length === 0) return rest;
  return `-- ${PARAMS_MARK} ${JSON.stringify(parameters)}\n${rest}`;
}

/** A number's shortest decimal text as whole digits and a power of ten: digits × 10^exponent. */
function decimalParts(value: number): { digits: bigint; exponent: number } | null {
  const match = /^(-?)(\d+)(?:\.(\d+))?(?:e([+-]\d+))?$/.exec(String(value));
  if (!match) return null;
  const [, sign = '', whole = '', fraction = '', exponent = '0'] = match;
  return { digits: BigInt(sign + whole + fraction), exponent: Number(exponent) - fraction.length };
}

/**
 * A hundredth of the range from `min` to `max`, worked out on the decimals the user typed, so that
 * the header holds the step as a short decimal (0.1 to 3 gives 0.029, where binary arithmetic gives
 * 0.028999999999999998).
 */
export function hundredthOfRange(min: number, max: number): number {
  const low = decimalParts(min);
  const high = decimalParts(max);
  if (!low || !high) return (max - min) / 100;
  const exponent = Math.min(low.exponent, high.exponent);
  const scaled = (parts: { digits: bigint; exponent: number }) => parts.digits * 10n ** BigInt(parts.exponent - exponent);
  return Number(`${scaled(high) - scaled(low)}e${exponent - 2}`);
}

export interface NewParameterForm {
  id: string;
  name: string;
  type: NewParameterType;
  min: number;
  max: number;
  default: number;
}

export const EMPTY_PARAMETER_FORM: NewParameterForm = { id: '', name: '', type: 'Float', min: 0, max: 100, default: 50 };

export type NewParameterRefusal = 'idAndNameRequired' | 'paramIdExists' | 'minBelowMax';

/**
 * The definition the form describes, or why it is refused: id and name are needed, the id must be
 * new, and a number range must be open (min below max, so that the slider can move).
 */
export function newParameterDefinition(
  form: NewParameterForm,
  existing: readonly ParameterDefinition[],
): { ok: true; definition: ParameterDefinition } | { ok: false; refusal: NewParameterRefusal } {
  const id = form.id.trim();
  const name = form.name.trim();
  if (!id || !name) return { ok: false, refusal: 'idAndNameRequired' };
  if (existing.some((parameter) => parameter.id === id)) return { ok: false, refusal: 'paramIdExists' };
  let paramType: { type: string; config: Record<string, unknown> };
  switch (form.type) {
    case 'Float':
    case 'Integer': {
      const { min, max } = form;
      if (!Number.isFinite(min) || !Number.isFinite(max) || !Number.isFinite(form.default) || !(min < max)) {
        return { ok: false, refusal: 'minBelowMax' };
      }
      paramType =
        form.type === 'Float'
          ? { type: 'Float', config: { default: form.default, min, max, step: hundredthOfRange(min, max) } }
          : { type: 'Integer', config: { default: Math.round(form.default), min: Math.round(min), max: Math.round(max), step: 1 } };
      if (form.type === 'Integer' && !(Math.round(min) < Math.round(max))) return { ok: false, refusal: 'minBelowMax' };
      break;
    }
    case 'Boolean':
      paramType = { type: 'Boolean', config: { default: false } };
      break;
    default:
      paramType = { type: 'Color', config: { default: [1, 1, 1, 1] } };
  }
  return { ok: true, definition: { id, name, param_type: paramType, automatable: true } };
}

/** The tagged initial value of each Float, Integer, Boolean and Color parameter, by its default. */
export function initialValues(parameters: readonly ParameterDefinition[]): Record<string, unknown> {
  const values: Record<string, unknown> = {};
  for (const parameter of parameters) {
    const paramType = parameter.param_type as { type?: unknown; config?: { default?: unknown } } | undefined;
    const value = paramType?.config?.default;
    switch (paramType?.type) {
      case 'Float':
        values[parameter.id] = { Float: value };
        break;
      case 'Integer':
        values[parameter.id] = { Integer: value };
        break;
      case 'Boolean':
        values[parameter.id] = { Boolean: value };
        break;
      case 'Color': {
        const [r, g, b, a] = Array.isArray(value) ? value : [1, 1, 1, 1];
        values[parameter.id] = { Color: { r, g, b, a } };
        break;
      }
    }
  }
  return values;
}

/** The definition the UI keeps for a slot the script editor started (`nowMs` names it; `name` is the
 * script's library name, when it has one). */
export function editorScriptDefinition(sourceCode: string, parameters: readonly ParameterDefinition[], nowMs: number, name = 'Lua Script'): EffectDefinition {
  const now = new Date(nowMs).toISOString();
  return {
    hfx_version: '1.0.0',
    id: `lua-${nowMs}`,
    metadata: {
      name,
      author: { name: 'User' },
      description: '',
      version: '1.0.0',
      tags: [],
      created_at: now,
      updated_at: now,
    },
    parameter: [...parameters],
    computation: { model: 'Lua', source_code: sourceCode },
    capabilities: { category: 'Animated', animated: true, audio_reactive: false, composite: false, dimensions: ['Strip1D'] },
  };
}
