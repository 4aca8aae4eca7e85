// The script editor's CodeMirror set-up: the extensions and key bindings, the dark and light
// themes, the red mark of an error line, and the replacement of the whole text from outside as one
// undoable step of its own.
import { closeBrackets } from '@codemirror/autocomplete';
import { defaultKeymap, history, historyKeymap, indentWithTab, isolateHistory, standardKeymap } from '@codemirror/commands';
import { HighlightStyle, bracketMatching, indentOnInput, indentUnit, syntaxHighlighting } from '@codemirror/language';
import { highlightSelectionMatches, search, searchKeymap } from '@codemirror/search';
import { Annotation, Compartment, EditorSelection, EditorState, StateEffect, StateField, type Extension } from '@codemirror/state';
import { Decoration, EditorView, drawSelection, highlightActiveLine, keymap, lineNumbers, type DecorationSet } from '@codemirror/view';
import { tags } from '@lezer/highlight';
import { LuaMode, hostFunctionTag, scriptGlobalTag } from '../../lib/model/lua-mode';

interface Palette {
  background: string;
  text: string;
  gutter: string;
  keyword: string;
  string: string;
  number: string;
  comment: string;
  name: string;
  hostFunction: string;
  scriptGlobal: string;
  operator: string;
}

export const DARK_PALETTE: Palette = {
  background: '#242424',
  text: '#e5e5e5',
  gutter: '#1a1a1a',
  keyword: '#c084fc',
  string: '#86efac',
  number: '#fdba74',
  comment: '#64748b',
  name: '#e5e5e5',
  hostFunction: '#fbbf24',
  scriptGlobal: '#67e8f9',
  operator: '#8a8a8a',
};

export const LIGHT_PALETTE: Palette = {
  background: '#f8f8f8',
  text: '#1a1a1a',
  gutter: '#eeeeee',
  keyword: '#7c3aed',
  string: '#16a34a',
  number: '#c2410c',
  comment: '#94a3b8',
  name: '#1a1a1a',
  hostFunction: '#b45309',
  scriptGlobal: '#0891b2',
  operator: '#666666',
};

function themeOf(palette: Palette, dark: boolean): Extension {
  const look = EditorView.theme(
    {
      '&': { height: '100%', backgroundColor: palette.background, color: palette.text, fontSize: '14px' },
      '.cm-scroller': { fontFamily: 'ui-monospace, SFMono-Regular, Menlo, Consolas, "DejaVu Sans Mono", monospace', lineHeight: '1.625' },
      '.cm-content': { padding: '16px 0', caretColor: palette.text },
      '.cm-cursor, .cm-dropCursor': { borderLeftColor: palette.text },
      '.cm-gutters': { backgroundColor: palette.gutter, color: palette.operator, border: 'none', minWidth: '48px' },
      '.cm-gutter.cm-lineNumbers .cm-gutterElement': { paddingLeft: '8px' },
      '.cm-activeLine': { backgroundColor: dark ? 'rgba(255, 255, 255, 0.04)' : 'rgba(0, 0, 0, 0.035)' },
      '&.cm-focused .cm-selectionBackground, .cm-selectionBackground, ::selection': {
        backgroundColor: dark ? 'rgba(120, 150, 255, 0.28)' : 'rgba(60, 110, 230, 0.22)',
      },
      '.cm-selectionMatch': { backgroundColor: dark ? 'rgba(250, 204, 21, 0.16)' : 'rgba(250, 204, 21, 0.3)' },
      '&.cm-focused .cm-matchingBracket': { outline: `1px solid ${palette.operator}`, backgroundColor: 'transparent' },
      '.cm-error-line': { backgroundColor: 'rgba(239, 68, 68, 0.18)', borderLeft: '3px solid #ef4444' },
      '.cm-panels': { backgroundColor: palette.gutter, color: palette.text },
    },
    { dark },
  );
  const colours = HighlightStyle.define([
    { tag: tags.keyword, color: palette.keyword },
    { tag: tags.string, color: palette.string },
    { tag: [tags.number, tags.bool], color: palette.number },
    { tag: tags.comment, color: palette.comment, fontStyle: 'italic' },
    { tag: hostFunctionTag, color: palette.hostFunction },
    { tag: scriptGlobalTag, color: palette.scriptGlobal },
    { tag: tags.variableName, color: palette.name },
    { tag: [tags.operator, tags.punctuation, tags.bracket], color: palette.operator },
  ]);
  return [look, syntaxHighlighting(colours)];
}

export const editorTheme = (dark: boolean): Extension => themeOf(dark ? DARK_PALETTE : LIGHT_PALETTE, dark);

// --- The error line ---

/** Sets the marked line (1-based) or removes the mark (null). */
export const setErrorLine = StateEffect.define<number | null>();
const errorMark = Decoration.line({ class: 'cm-error-line' });

const errorLineField = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(marks, transaction) {
    let next = marks.map(transaction.changes);
    for (const effect of transaction.effects) {
      if (!effect.is(setErrorLine)) continue;
      const line = effect.value;
      next =
        line !== null && line >= 1 && line <= transaction.state.doc.lines
          ? Decoration.set([errorMark.range(transaction.state.doc.line(line).from)])
          : Decoration.none;
    }
    return next;
  },
  provide: (field) => EditorView.decorations.from(field),
});

/** Marks `line` and puts the cursor at its start, scrolled into view; a line the text lacks marks nothing. */
export function markErrorLine(view: EditorView, line: number | null): void {
  const doc = view.state.doc;
  if (line !== null && line >= 1 && line <= doc.lines) {
    const from = doc.line(line).from;
    view.dispatch({ effects: [setErrorLine.of(line), EditorView.scrollIntoView(from, { y: 'center' })], selection: EditorSelection.cursor(from) });
  } else {
    view.dispatch({ effects: setErrorLine.of(null) });
  }
}

/** The marked line of a state, or null. */
export function markedLine(state: EditorState): number | null {
  const cursor = state.field(errorLineField).iter();
  return cursor.value ? state.doc.lineAt(cursor.from).number : null;
}

// --- Text from outside ---

/** Marks a transaction that carries the input text, which the editor does not report back. */
const fromInput = Annotation.define<boolean>();

/** Replaces the whole text when it differs, as one undoable step of its own (Ctrl+Z brings the old text back). */
export function replaceText(view: EditorView, text: string): boolean {
  const current = view.state.doc.toString();
  if (current === text) return false;
  view.dispatch({
    changes: { from: 0, to: current.length, insert: text },
    annotations: [fromInput.of(true), isolateHistory.of('full')],
  });
  return true;
}

// --- The whole set-up ---

export const themeSlot = new Compartment();
export const phraseSlot = new Compartment();

/** The words of the editor's panels in the UI's language. */
export const editorPhrases = (phrases: Record<string, string>): Extension => EditorState.phrases.of(phrases);

export function editorExtensions(dark: boolean, phrases: Record<string, string>, onText: (text: string) => void): Extension[] {
  return [
    LuaMode,
    lineNumbers(),
    highlightActiveLine(),
    drawSelection(),
    bracketMatching(),
    closeBrackets(),
    indentOnInput(),
    highlightSelectionMatches(),
    history(),
    indentUnit.of('    '),
    EditorState.tabSize.of(4),
    search({ top: true }),
    keymap.of([...standardKeymap, ...defaultKeymap, ...historyKeymap, ...searchKeymap, indentWithTab]),
    errorLineField,
    themeSlot.of(editorTheme(dark)),
    phraseSlot.of(editorPhrases(phrases)),
    EditorView.updateListener.of((update) => {
      if (!update.docChanged) return;
      if (update.transactions.every((transaction) => transaction.annotation(fromInput))) return;
      onText(update.state.doc.toString());
    }),
  ];
}
