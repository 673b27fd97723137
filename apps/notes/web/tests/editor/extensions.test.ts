// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { TextSelection } from 'prosemirror-state';
import { editorSchema as schema } from '../../src/editor/schema';
import { PageEditor } from '../../src/editor/editor';
import { notesKeys, pageEditorExtensions } from '../../src/editor/extensions';
import { blockAtPath, findMatches, findState, setFindQuery, stepFind } from '../../src/editor/decorations';
import { applyLink, blockStyleOf, insertTableWithHeader, setBlockStyle } from '../../src/editor/commands';
import { defaultEnv, LiveTitles } from '../../src/editor/env';
import { BLOB } from './fixtures';

// jsdom lays nothing out; the editor asks for rectangles when it scrolls.
for (const proto of [Range.prototype, Element.prototype] as { getClientRects?: unknown; getBoundingClientRect?: unknown }[]) {
  proto.getClientRects ??= () => [];
  proto.getBoundingClientRect ??= () => ({ top: 0, left: 0, right: 0, bottom: 0, width: 0, height: 0, x: 0, y: 0 });
}

const editors: PageEditor[] = [];
afterEach(() => {
  for (const e of editors.splice(0)) e.destroy();
});

function editorOf(json: unknown, extra: Partial<Parameters<typeof notesKeys>[0]> = {}, env = defaultEnv, live: LiveTitles | null = null) {
  const ext = pageEditorExtensions({ env, live });
  const host = document.createElement('div');
  document.body.appendChild(host);
  const editor = new PageEditor(host, { doc: schema.nodeFromJSON(json), plugins: [...notesKeys({ env, ...extra }), ...ext.plugins], nodeViews: ext.nodeViews });
  editors.push(editor);
  return editor;
}

const p = (text: string, attrs: Record<string, unknown> = {}) => ({ type: 'paragraph', attrs, content: text ? [{ type: 'text', text }] : [] });
const doc = (...content: unknown[]) => ({ type: 'doc', content });

function press(editor: PageEditor, key: string, mods: { ctrl?: boolean; shift?: boolean; alt?: boolean } = {}) {
  const code = /^[0-9]$/.test(key) ? `Digit${key}` : '';
  const ev = new KeyboardEvent('keydown', { key, code, ctrlKey: !!mods.ctrl, shiftKey: !!mods.shift, altKey: !!mods.alt, bubbles: true, cancelable: true });
  editor.view.dom.dispatchEvent(ev);
}

function typeText(editor: PageEditor, text: string) {
  for (const ch of text) {
    const { from, to } = editor.state.selection;
    const handled = editor.view.someProp('handleTextInput', (f) => f(editor.view, from, to, ch, () => editor.state.tr.insertText(ch, from, to)));
    if (!handled) editor.view.dispatch(editor.state.tr.insertText(ch, from, to));
  }
}

const select = (e: PageEditor, from: number, to = from) => e.view.dispatch(e.state.tr.setSelection(TextSelection.create(e.state.doc, from, to)));
const attrsOf = (e: PageEditor, i: number) => e.state.doc.child(i).attrs;

describe('tags in the editor', () => {
  it('toggles to-do with its check box on Mod-1, and lets the first block decide over a selection', () => {
    const e = editorOf(doc(p('one'), p('two', { tags: ['important'] })));
    select(e, 2);
    press(e, '1', { ctrl: true });
    expect([attrsOf(e, 0).tags, attrsOf(e, 0).checked]).toEqual([['todo'], false]);
    press(e, '1', { ctrl: true });
    expect([attrsOf(e, 0).tags, attrsOf(e, 0).checked]).toEqual([null, null]);
    select(e, 2, 8);
    press(e, '2', { ctrl: true });
    expect([attrsOf(e, 0).tags, attrsOf(e, 1).tags]).toEqual([['important'], ['important']]);
    // With Shift the digit is another shortcut (Mod-Shift-8: bullet list), never a tag.
    press(e, '8', { ctrl: true, shift: true });
    expect(e.state.doc.firstChild!.type.name).toBe('bulletList');
    expect(JSON.stringify(e.state.doc.toJSON())).not.toContain('address');
  });

  it('ticks a to-do block through its icon and starts a split block without a check box', () => {
    const e = editorOf(doc(p('task', { tags: ['todo'], checked: false })));
    const box = e.view.dom.querySelector('[data-testid="tag-checkbox"]') as HTMLElement;
    expect(box.getAttribute('aria-checked')).toBe('false');
    box.click();
    expect(attrsOf(e, 0).checked).toBe(true);
    expect(e.view.dom.querySelector('p')!.classList.contains('notes-done')).toBe(true);
    select(e, 5);
    press(e, 'Enter');
    expect([attrsOf(e, 1).tags, attrsOf(e, 1).checked]).toEqual([['todo'], null]);
    e.setEditable(false);
    (e.view.dom.querySelector('[data-testid="tag-checkbox"]') as HTMLElement).click();
    expect(attrsOf(e, 0).checked).toBe(true);
  });
});

describe('keys and input rules', () => {
  it('turns "[[" into the page picker and typed addresses into links', async () => {
    let picked = 0;
    const e = editorOf(doc(p('')), { onPageLinkPicker: () => picked++ });
    select(e, 1);
    typeText(e, 'see [[');
    expect(e.state.doc.textContent).toBe('see ');
    await new Promise((r) => setTimeout(r, 0));
    expect(picked).toBe(1);
    typeText(e, 'https://example.org ');
    const linked = e.state.doc.firstChild!.child(1);
    expect([linked.text, linked.marks[0]?.attrs.href]).toEqual(['https://example.org', 'https://example.org']);
  });

  it('formats with the kit keys', () => {
    const e = editorOf(doc(p('word')));
    select(e, 1, 5);
    press(e, 'b', { ctrl: true });
    expect(e.state.doc.firstChild!.firstChild!.marks.map((m) => m.type.name)).toEqual(['bold']);
    press(e, ' ', { ctrl: true });
    expect(e.state.doc.firstChild!.firstChild!.marks).toEqual([]);
    setBlockStyle(e, 'h2');
    expect(blockStyleOf(e)).toBe('h2');
    setBlockStyle(e, 'quote');
    expect(blockStyleOf(e)).toBe('quote');
    setBlockStyle(e, 'normal');
    expect([blockStyleOf(e), e.state.doc.firstChild!.type.name]).toEqual(['normal', 'paragraph']);
  });

  it('links the selection, adding a scheme, and refuses unsafe addresses', () => {
    const e = editorOf(doc(p('word')));
    select(e, 1, 5);
    expect(applyLink(e, 'javascript:alert(1)')).toEqual({ ok: false, reason: 'unsafe' });
    expect(e.state.doc.firstChild!.firstChild!.marks).toEqual([]);
    expect(applyLink(e, 'example.org')).toEqual({ ok: true });
    expect(e.state.doc.firstChild!.firstChild!.marks[0].attrs.href).toBe('https://example.org');
    select(e, 2);
    applyLink(e, '');
    expect(e.state.doc.firstChild!.firstChild!.marks).toEqual([]);
  });

  it('keeps a received table in the shape it came in', () => {
    const cell = (t: string) => ({ type: 'tableCell', content: [p(t)] });
    const e = editorOf(doc({ type: 'table', content: [{ type: 'tableRow', content: [cell('a'), cell('b')] }, { type: 'tableRow', content: [cell('c')] }] }, p('after')));
    const before = e.state.doc.firstChild!.toJSON();
    e.view.dispatch(e.state.tr.insertText('!', e.state.doc.content.size - 1));
    expect(e.state.doc.firstChild!.toJSON()).toEqual(before);
  });

  it('moves between cells with Tab and Shift-Tab, adding a row after the last cell', () => {
    const e = editorOf(doc(p('costs'), p('')));
    select(e, 9);
    insertTableWithHeader(e, 1, 2);
    const cellIndex = () => {
      const { $from } = e.state.selection;
      return [$from.index(-3), $from.index(-2)];
    };
    const rows = () => {
      let n = 0;
      e.state.doc.descendants((node) => (node.type.name === 'table' ? ((n = node.childCount), false) : true));
      return n;
    };
    expect(cellIndex()).toEqual([0, 0]);
    press(e, 'Tab');
    expect(cellIndex()).toEqual([0, 1]);
    press(e, 'Tab');
    expect([rows(), ...cellIndex()]).toEqual([2, 1, 0]);
    press(e, 'Tab', { shift: true });
    expect(cellIndex()).toEqual([0, 1]);
    // Outside a table Tab is not the table's.
    select(e, 2);
    press(e, 'Tab');
    expect(e.state.doc.child(0).textContent).toBe('costs');
  });

  it.each([
    ['an empty paragraph it replaces', doc(p('costs'), p('')), 9],
    ['the middle of a paragraph it splits', doc(p('costs')), 4],
  ])('puts the caret into the first header cell of a new table in %s', (_, json, at) => {
    const e = editorOf(json);
    select(e, at);
    insertTableWithHeader(e, 2, 3);
    const { $from } = e.state.selection;
    expect($from.parent.type.name).toBe('paragraph');
    expect($from.node(-1).type.name).toBe('tableHeader');
    expect($from.index(-2)).toBe(0);
    expect($from.index(-3)).toBe(0);
  });
});

describe('node views', () => {
  it('shows a missing picture, a file with its buttons and a broken page link', async () => {
    const calls: string[] = [];
    const env = {
      ...defaultEnv,
      t: (k: string, params?: Record<string, string | number>) => (k === 'notes.image.missing' ? 'picture not stored in this browser' : params?.name ? `${k}:${params.name}` : k),
      attachment: (action: string, f: { name: string }) => calls.push(`${action} ${f.name}`),
      pageTitle: (id: string) => (id === 'live' ? 'Live title' : null),
    };
    const e = editorOf(doc(
      { type: 'image', attrs: { blob: BLOB, alt: null } },
      { type: 'attachment', attrs: { blob: BLOB, name: 'a.pdf', size: 2048 } },
      { type: 'paragraph', content: [{ type: 'pageLink', attrs: { pageId: 'gone', title: 'Old' } }, { type: 'pageLink', attrs: { pageId: 'live', title: 'x' } }] },
    ), {}, env, new LiveTitles());
    await new Promise((r) => setTimeout(r, 0));
    expect(e.view.dom.querySelector('.notes-image-missing')!.textContent).toBe('🖼 picture not stored in this browser');
    expect(e.view.dom.querySelector('.notes-attachment-icon')!.textContent).toBe('PDF');
    const open = e.view.dom.querySelector('[data-testid="attachment-open"]') as HTMLElement;
    expect(open.getAttribute('aria-label')).toBe('notes.attachment.openNamed:a.pdf');
    open.click();
    expect(calls).toEqual(['open a.pdf']);
    const links = e.view.dom.querySelectorAll('a.page-link');
    expect([links[0].textContent, links[0].classList.contains('broken'), links[0].getAttribute('title')]).toEqual(['Old', true, 'notes.pageLink.broken']);
    expect([links[1].textContent, links[1].classList.contains('broken')]).toEqual(['Live title', false]);
  });
});

describe('find on page', () => {
  const d = (json: unknown) => schema.nodeFromJSON(json);

  it('finds case-folded text per block, never across atoms', () => {
    const page = d(doc(
      { type: 'paragraph', content: [{ type: 'text', text: 'Ab aB ' }, { type: 'text', text: 'a', marks: [{ type: 'bold' }] }, { type: 'text', text: 'b' }] },
      { type: 'paragraph', content: [{ type: 'text', text: 'a' }, { type: 'hardBreak' }, { type: 'text', text: 'b aaaa' }] },
      p('İstanbul İb'),
    ));
    const texts = (q: string) => findMatches(page, q).map((m) => page.textBetween(m.from, m.to, '', '\ufffc'));
    expect(texts('  AB ')).toEqual(['Ab', 'aB', 'ab']);
    expect(texts('aa')).toEqual(['aa', 'aa']);
    // "İ" folds to two units but stays one character: the highlight covers exactly "İb".
    expect(texts('i̇b')).toEqual(['İb']);
    expect(texts('   ')).toEqual([]);
  });

  it('steps through matches both ways and keeps the index in range while typing', () => {
    const e = editorOf(doc(p('xa xa xa')));
    select(e, 1);
    expect(setFindQuery(e.view, 'xa').current).toBe(0);
    expect(stepFind(e.view, -1).current).toBe(2);
    expect(stepFind(e.view, 1).current).toBe(0);
    stepFind(e.view, 2);
    e.view.dispatch(e.state.tr.delete(6, 9));
    expect(findState(e.state)).toMatchObject({ current: 1, matches: [{}, {}] });
    expect(e.view.dom.querySelectorAll('[data-testid="find-match"]').length).toBe(2);
  });

  it('finds blocks by path', () => {
    const page = d(doc(p('a'), { type: 'bulletList', content: [{ type: 'listItem', content: [p('x')] }, { type: 'listItem', content: [p('y')] }] }));
    const cases: [number[], number | null][] = [[[0], 0], [[1], 3], [[1, 1], 9], [[1, 1, 0], 10], [[2], null], [[1, 5], null]];
    for (const [path, want] of cases) expect([path, blockAtPath(page, path)]).toEqual([path, want]);
  });
});
