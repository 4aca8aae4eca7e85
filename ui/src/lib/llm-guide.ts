// The guide for language models that the scripts view copies: the text of src/mcp/lua_guide.md,
// which the back end also embeds, with every line ending in CR LF as the back end hands it out.
import guideFile from '../../../src/mcp/lua_guide.md?raw';

export const withCrLf = (text: string): string => text.replace(/\r\n/g, '\n').replace(/\n/g, '\r\n');

export const llmGuide = withCrLf(guideFile);
