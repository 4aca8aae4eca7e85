// The automatable parameters of a segment (Float, Integer, Color), attached to a copy of each
// segment's effect definition as `param_definitions` for the timeline and the keyframe editor.
import { configOf, typeOf } from '../parameter-values';
import type { ParameterDefinition } from '../effect-definitions';
import type { Sequence } from '../sequence-edits';

export interface ParamDefinition {
  id: string;
  name: string;
  label: string;
  value_type: 'Float' | 'Integer' | 'Color';
  default: unknown;
  param_type: unknown;
}

const AUTOMATABLE = ['Float', 'Integer', 'Color'] as const;

function defaultOf(type: ParamDefinition['value_type'], config: Record<string, unknown>): unknown {
  const value = config.default;
  if (type === 'Color') {
    const rgba = Array.isArray(value) && value.length >= 4 && value.every((n) => typeof n === 'number') ? (value as number[]) : [1, 1, 1, 1];
    return { Color: { r: rgba[0], g: rgba[1], b: rgba[2], a: rgba[3], w: 0, ct: 0.5 } };
  }
  return { [type]: typeof value === 'number' ? value : 0 };
}

export function paramDefinitions(parameters: ParameterDefinition[] | undefined): ParamDefinition[] {
  const out: ParamDefinition[] = [];
  for (const parameter of parameters ?? []) {
    const type = typeOf(parameter);
    if (!(AUTOMATABLE as readonly string[]).includes(type)) continue;
    const valueType = type as ParamDefinition['value_type'];
    const name = typeof parameter.name === 'string' ? parameter.name : parameter.id;
    out.push({ id: parameter.id, name, label: name, value_type: valueType, default: defaultOf(valueType, configOf(parameter)), param_type: parameter.param_type });
  }
  return out;
}

/** The sequence with `param_definitions` on a copy of every segment's effect definition. */
export function withParamDefinitions(sequence: Sequence | null): Sequence | null {
  if (!sequence) return null;
  return {
    ...sequence,
    segments: sequence.segments.map((segment) => ({
      ...segment,
      effect_definition: {
        ...segment.effect_definition,
        param_definitions: paramDefinitions(segment.effect_definition?.parameter as ParameterDefinition[] | undefined),
      },
    })),
  };
}
