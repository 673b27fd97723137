// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { TextSelection } from 'prosemirror-state';
import { PageEditor, getEditorSchema } from '../../src/editor';
import { documentTitle, indent, listAt, markActive, textColourAt, toggleList, zoomLabel, zoomStep } from '../../src/notes/ribbonLogic';
import { findNode } from '../../src/controller';
import { pagesToPrint } from '../../src/views/printAdapter';

// jsdom measures nothing; the editor scrolls the selection into view.
for (const proto of [Range.prototype, Element.prototype] as { getClientRects?: unknown; getBoundingClientRect?: unknown }[]) {
  proto.getClientRects ??= () => [];
  proto.getBoundingClientRect ??= () => ({ top: 0, left: 0, right: 0, bottom: 0, width: 0, height: 0 });
}

const schema = getEditorSchema();
const editors: PageEditor[] = [];
afterEach(() => editors.splice(0).forEach((e) => e.destroy()));

function editor(json: unknown, at = 2): PageEditor {
  const e = new PageEditor(document.body.appendChild(document.createElement('div')), { doc: schema.nodeFromJSON(json) });
  e.view.dispatch(e.state.tr.setSelection(TextSelection.create(e.state.doc, at)));
  editors.push(e);
  return e;
}
const p = (text: string, marks?: unknown[]) => ({ type: 'paragraph', content: [{ type: 'text', text, ...(marks ? { marks } : {}) }] });
const doc = (...content: { type: string }[]) => ({ type: 'doc', content });
const list = (type: string, ...items: string[]) => ({
  type,
  content: items.map((t) => ({ type: type === 'taskList' ? 'taskItem' : 'listItem', content: [p(t)] })),
});
const kinds = (e: PageEditor) => (e.state.doc.toJSON().content as { type: string }[]).map((n) => n.type);

describe('zoom stepping', () => {
  it.each([
    [1, -1, 0.9], [1, 1, 1.1], [1.05, 1, 1.1], [1.05, -1, 0.9], [0.75, -1, null], [0.75, 1, 0.9], [2, 1, null], [2, -1, 1.5], [3, 1, 1.1],
  ] as const)('from %s by %s gives %s', (zoom, dir, want) => expect(zoomStep(zoom, dir)).toBe(want));
  it('shows the zoom as a rounded percentage', () => expect([1, 1.05, 0.9, 1.256].map(zoomLabel)).toEqual(['100 %', '105 %', '90 %', '126 %']));
});

describe('the document title', () => {
  const tree = [{ id: 's', kind: 'section', title: 'Sec', children: [{ id: 'p', kind: 'page', title: 'Tree title', children: [] }] }];
  const state = (page: string | null, opened: { title: string } | null, title = 'Tree title') => ({
    notebook: 'nb', page, opened, notebooks: [{ summary: { id: 'nb' }, tree: [{ ...tree[0], children: [{ ...tree[0].children[0], title }] }] }],
  });
  it.each([
    ['the selected node', state('p', { title: 'Opened' }), 'Tree title'],
    ['the open page when the node has no title', state('p', { title: 'Opened' }, ''), 'Opened'],
    ['the open page without a selected node', state(null, { title: 'Opened' }), 'Opened'],
    ['none', state(null, null), undefined],
  ])('%s', (_name, s, want) => expect(documentTitle(s as never)).toBe(want));
});

describe('editor state for the ribbon', () => {
  it('reads marks at the caret and over a range, and only a plain hex text colour', () => {
    const e = editor(doc(p('bold', [{ type: 'bold' }]), p('red', [{ type: 'textStyle', attrs: { color: '#aa0000' } }]), p('named', [{ type: 'textStyle', attrs: { color: 'red' } }])), 2);
    expect(markActive(e.state, schema.marks.bold)).toBe(true);
    e.view.dispatch(e.state.tr.setSelection(TextSelection.create(e.state.doc, 1, 9)));
    expect(markActive(e.state, schema.marks.bold)).toBe(true);
    e.view.dispatch(e.state.tr.setSelection(TextSelection.create(e.state.doc, 8)));
    expect(textColourAt(e.state)).toBe('#aa0000');
    e.view.dispatch(e.state.tr.setSelection(TextSelection.create(e.state.doc, 14)));
    expect(textColourAt(e.state)).toBeNull();
  });
});

describe('list commands', () => {
  it.each([
    ['a paragraph becomes a bulleted list', doc(p('a')), 'bulletList', ['bulletList']],
    ['the same list is left', doc(list('bulletList', 'a')), 'bulletList', ['paragraph']],
    ['a bulleted list becomes numbered', doc(list('bulletList', 'a')), 'orderedList', ['orderedList']],
    ['a bulleted list becomes a checklist', doc(list('bulletList', 'a')), 'taskList', ['taskList']],
    ['a checklist becomes bulleted', doc(list('taskList', 'a')), 'bulletList', ['bulletList']],
  ] as const)('%s', (_name, json, kind, want) => {
    const e = editor(json, json.content[0].type === 'paragraph' ? 2 : 4);
    toggleList(e, kind);
    expect(kinds(e)).toEqual(want);
    if (want[0] !== 'paragraph') expect(listAt(e.state)?.type.name).toBe(kind);
  });

  it('indents a second item under the first and back, in both kinds of list', () => {
    for (const type of ['bulletList', 'taskList']) {
      const e = editor(doc(list(type, 'one', 'two')), 11);
      expect(e.state.doc.firstChild!.childCount).toBe(2);
      indent(e, false);
      expect(e.state.doc.firstChild!.childCount).toBe(1);
      indent(e, true);
      expect(e.state.doc.firstChild!.childCount).toBe(2);
    }
  });
});

describe('pages to print', () => {
  const page = (id: string, children: unknown[] = [], pageDoc: string | null = `d-${id}`) => ({ id, kind: 'page', title: id, pageDoc, children });
  const tree = [{ id: 's', kind: 'section', title: 'S', children: [page('a', [page('a1'), page('a2', [], null)]), page('b')] }, { id: 't', kind: 'section', title: 'T', children: [page('c')] }];
  it.each([
    ['the page alone', 'a1', 'page', ['a1']],
    ['its section depth first, without pages lacking a document', 'a1', 'section', ['a', 'a1', 'b']],
    ['nothing for a page without a document', 'a2', 'page', []],
  ] as const)('%s', (_name, id, what, want) => {
    const node = findNode(tree as never, id)!;
    expect(pagesToPrint(tree as never, node, what).map((n) => n.id)).toEqual(want);
  });
});
