// Lua colouring of the script editor: a stream tokenizer with the token classes the editor's themes
// colour (comments, strings, numbers, operators, brackets, punctuation, keywords, the script's
// per-frame globals, the host's functions and plain names), plus a simple block-depth indentation.
import { StreamLanguage, StringStream, type StreamParser } from '@codemirror/language';
import { Tag, tags } from '@lezer/highlight';

export const LUA_KEYWORDS = new Set([
  'and', 'break', 'do', 'else', 'elseif', 'end', 'false', 'for', 'function', 'goto', 'if',
  'in', 'local', 'nil', 'not', 'or', 'repeat', 'return', 'then', 'true', 'until', 'while',
]);

export const SCRIPT_GLOBALS = new Set([
  'time', 'delta', 'frame', 'led_count', 'matrix_breite', 'matrix_hoehe',
  'audio_bass', 'audio_mids', 'audio_highs', 'audio_volume', 'audio_beat',
]);

export const HOST_FUNCTIONS = new Set([
  'set_led_hsv', 'set_led_rgb', 'set_led_rgba', 'set_led_cct', 'pos_x', 'pos_y',
  'sin', 'cos', 'tan', 'sqrt', 'abs', 'floor', 'ceil', 'clamp', 'lerp', 'fmod', 'atan2', 'pow', 'min', 'max',
  'print', 'tostring', 'tonumber', 'type', 'ipairs', 'pairs', 'unpack', 'select', 'error', 'pcall', 'xpcall',
]);

/** The highlight tags of the two classes the standard tag set has no name for. */
export const scriptGlobalTag = Tag.define(tags.variableName);
export const hostFunctionTag = Tag.define(tags.variableName);

export type LuaTokenClass =
  | 'comment'
  | 'string'
  | 'number'
  | 'operator'
  | 'bracket'
  | 'punctuation'
  | 'keyword'
  | 'scriptGlobal'
  | 'hostFunction'
  | 'variableName';

export interface LuaState {
  /** Inside a block comment that an earlier line opened. */
  inBlockComment: boolean;
  /** Open blocks (function, do, then, repeat, brackets) before the current position. */
  depth: number;
}

const OPENERS = new Set(['function', 'do', 'then', 'repeat']);
const CLOSERS = new Set(['end', 'until']);
const MULTI_OPERATORS = ['..', '==', '~=', '<=', '>=', '//'];
const SINGLE_OPERATORS = '+-*/%=<>^#';
const DEDENT_AFTER = /^\s*(end|else|elseif|until)\b|^\s*[}\])]/;

function blockCommentRest(stream: StringStream, state: LuaState): LuaTokenClass {
  const rest = stream.string.indexOf(']]', stream.pos);
  if (rest < 0) {
    stream.skipToEnd();
    state.inBlockComment = true;
  } else {
    stream.pos = rest + 2;
    state.inBlockComment = false;
  }
  return 'comment';
}

function quoted(stream: StringStream, mark: string): LuaTokenClass {
  let escaped = false;
  while (!stream.eol()) {
    const ch = stream.next();
    if (escaped) escaped = false;
    else if (ch === '\\') escaped = true;
    else if (ch === mark) break;
  }
  return 'string';
}

/** One token at the stream's position; null for skipped blanks and unclassified characters. */
export function luaToken(stream: StringStream, state: LuaState): LuaTokenClass | null {
  if (state.inBlockComment) return blockCommentRest(stream, state);
  if (stream.eatSpace()) return null;
  if (stream.match('--[[')) return blockCommentRest(stream, state);
  if (stream.match('--')) {
    stream.skipToEnd();
    return 'comment';
  }
  const ch = stream.peek() ?? '';
  if (ch === '"' || ch === "'") {
    stream.next();
    return quoted(stream, ch);
  }
  if (stream.match(/^0[xX][0-9a-fA-F]+/) || stream.match(/^\d*\.\d+(?:[eE][+-]?\d+)?/) || stream.match(/^\d+(?:[eE][+-]?\d+)?/)) {
    return 'number';
  }
  for (const operator of MULTI_OPERATORS) if (stream.match(operator)) return 'operator';
  if (SINGLE_OPERATORS.includes(ch)) {
    stream.next();
    return 'operator';
  }
  if ('({['.includes(ch)) {
    stream.next();
    state.depth++;
    return 'bracket';
  }
  if (')}]'.includes(ch)) {
    stream.next();
    state.depth = Math.max(0, state.depth - 1);
    return 'bracket';
  }
  if (';,.'.includes(ch)) {
    stream.next();
    return 'punctuation';
  }
  const name = stream.match(/^[A-Za-z_][A-Za-z0-9_]*/);
  if (name) {
    const word = (name as RegExpMatchArray)[0];
    if (LUA_KEYWORDS.has(word)) {
      if (OPENERS.has(word)) state.depth++;
      else if (CLOSERS.has(word)) state.depth = Math.max(0, state.depth - 1);
      else if (word === 'elseif' || word === 'else') state.depth = Math.max(0, state.depth - 1) + (word === 'else' ? 1 : 0);
      return 'keyword';
    }
    if (SCRIPT_GLOBALS.has(word)) return 'scriptGlobal';
    if (HOST_FUNCTIONS.has(word)) return 'hostFunction';
    return 'variableName';
  }
  stream.next();
  return null;
}

export const luaStreamParser: StreamParser<LuaState> = {
  name: 'lua',
  startState: () => ({ inBlockComment: false, depth: 0 }),
  copyState: (state) => ({ ...state }),
  token: luaToken,
  indent(state, textAfter, context) {
    if (state.inBlockComment) return null;
    const depth = state.depth - (DEDENT_AFTER.test(textAfter) ? 1 : 0);
    return Math.max(0, depth) * context.unit;
  },
  tokenTable: { scriptGlobal: scriptGlobalTag, hostFunction: hostFunctionTag },
  languageData: {
    commentTokens: { line: '--', block: { open: '--[[', close: ']]' } },
    indentOnInput: /^\s*(end|else|elseif|until|[}\])])$/,
    closeBrackets: { brackets: ['(', '[', '{', '"', "'"] },
  },
};

/** The Lua language of the script editor. */
export const LuaMode = StreamLanguage.define(luaStreamParser);

/** The tokens of a text, line by line, as [text, class] pairs (blanks and skipped characters left out). */
export function luaTokens(text: string): [string, LuaTokenClass][] {
  const state = luaStreamParser.startState!(4);
  const out: [string, LuaTokenClass][] = [];
  for (const line of text.split('\n')) {
    const stream = new StringStream(line, 4, 4);
    while (!stream.eol()) {
      const kind = luaToken(stream, state);
      if (kind) out.push([stream.current(), kind]);
      stream.start = stream.pos;
    }
  }
  return out;
}
