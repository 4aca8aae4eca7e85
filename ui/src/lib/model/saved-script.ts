// One entry of the user's script library, as `load_script_library` lists it.
import type { ParameterDefinition } from './effect-definitions';

export interface SavedScript {
  id: string;
  name: string;
  description: string;
  source_code: string;
  parameter: ParameterDefinition[];
  [key: string]: unknown;
}
