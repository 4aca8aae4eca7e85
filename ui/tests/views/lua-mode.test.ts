import { describe, expect, it } from 'vitest';
import { luaTokens } from '../../src/lib/model/lua-mode';

describe('Lua colouring', () => {
  it.each([
    ['keywords, names, operators and numbers', 'local x = 0x1F', [['local', 'keyword'], ['x', 'variableName'], ['=', 'operator'], ['0x1F', 'number']]],
    ['decimals with a fraction and an exponent', 'y = 1.5e3 + 2e-2 + .5', [['y', 'variableName'], ['=', 'operator'], ['1.5e3', 'number'], ['+', 'operator'], ['2e-2', 'number'], ['+', 'operator'], ['.5', 'number']]],
    ['two-character operators before one-character ones', 'a ~= b .. c // 2 >= #t', [['a', 'variableName'], ['~=', 'operator'], ['b', 'variableName'], ['..', 'operator'], ['c', 'variableName'], ['//', 'operator'], ['2', 'number'], ['>=', 'operator'], ['#', 'operator'], ['t', 'variableName']]],
    ['script globals and host functions', 'set_led_hsv(i, time * 60, audio_beat)', [['set_led_hsv', 'hostFunction'], ['(', 'bracket'], ['i', 'variableName'], [',', 'punctuation'], ['time', 'scriptGlobal'], ['*', 'operator'], ['60', 'number'], [',', 'punctuation'], ['audio_beat', 'scriptGlobal'], [')', 'bracket']]],
    ['true and nil are keywords', 'if true then return nil end', [['if', 'keyword'], ['true', 'keyword'], ['then', 'keyword'], ['return', 'keyword'], ['nil', 'keyword'], ['end', 'keyword']]],
    ['brackets and punctuation', 't[1] = {a.b; c}', [['t', 'variableName'], ['[', 'bracket'], ['1', 'number'], [']', 'bracket'], ['=', 'operator'], ['{', 'bracket'], ['a', 'variableName'], ['.', 'punctuation'], ['b', 'variableName'], [';', 'punctuation'], ['c', 'variableName'], ['}', 'bracket']]],
    ['an escaped quote stays inside the string', "s = 'it\\'s' .. \"x\"", [['s', 'variableName'], ['=', 'operator'], ["'it\\'s'", 'string'], ['..', 'operator'], ['"x"', 'string']]],
    ['an open string ends at the line end', 'a = "open\nb', [['a', 'variableName'], ['=', 'operator'], ['"open', 'string'], ['b', 'variableName']]],
    ['a line comment runs to the line end', 'x -- note "q" 1\ny', [['x', 'variableName'], ['-- note "q" 1', 'comment'], ['y', 'variableName']]],
    ['a block comment over lines', 'a --[[ one\ntwo "x"\nthree ]] b', [['a', 'variableName'], ['--[[ one', 'comment'], ['two "x"', 'comment'], ['three ]]', 'comment'], ['b', 'variableName']]],
    ['other characters are skipped unclassified', 'a @ $ b', [['a', 'variableName'], ['b', 'variableName']]],
  ])('%s', (_name, text, expected) => {
    expect(luaTokens(text)).toEqual(expected);
  });
});
