// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import type { Node as PmNode } from 'prosemirror-model';
import { EditorState, TextSelection } from 'prosemirror-state';
import { EditorView } from 'prosemirror-view';
import { schema } from './schema';
import { answerTasks, notesAiAdapter } from '../../src/notes-ai';
import type { Turn } from '../../src/ai';


const t = (key: string, params?: Record<string, unknown>) => (params ? `${key}${JSON.stringify(params)}` : key);
const p = (text: string) => schema.node('paragraph', null, text ? [schema.text(text)] : []);

function setup(blocks: PmNode[], from: number, to = from) {
  const doc = schema.node('doc', null, blocks);
  let state = EditorState.create({ doc });
  state = state.apply(state.tr.setSelection(TextSelection.create(state.doc, from, to)));
  const view = new EditorView(document.createElement('div'), { state });
  return { view, adapter: notesAiAdapter({ view, pageTitle: () => 'Plans', t }) };
}

const json = (view: EditorView) => view.state.doc.toJSON().content;
const turn = (anchor?: Turn['anchor']) => ({ anchor }) as Turn;

describe('notesAiAdapter', () => {
  it('labels a cursor in a paragraph, an empty one and a selection', () => {
    const text = 'x'.repeat(42);
    expect(setup([p(text)], 5).adapter.selectionLabel()).toBe('notes.ai.ctxParagraph{"count":42}');
    const empty = setup([p(''), p('b')], 1).adapter;
    expect([empty.selectionLabel(), empty.hasSelection()]).toEqual(['notes.ai.ctxNone', false]);
    expect(setup([p('hello world')], 1, 6).adapter.selectionLabel()).toBe('notes.ai.ctxSelection{"count":5}');
  });

  it('gives the page as text with its context', () => {
    const { adapter } = setup([p('one'), schema.node('paragraph', null, [schema.text('a'), schema.node('hardBreak'), schema.text('b')])], 2);
    expect(adapter.context(true)).toEqual({
      app: 'notes',
      title: 'Plans',
      description: 'A notebook page, 5 characters, 2 blocks.',
      selectionLabel: 'notes.ai.ctxParagraph{"count":3}',
      selection: 'one',
      document: 'one\n\na\nb',
    });
    expect(adapter.context(false).document).toBeUndefined();
    expect(adapter.actions().map((a) => a.id)).toEqual(['summarize', 'rewrite', 'tasks', 'askPage']);
  });

  it('inserts a checklist of unchecked tasks without markers', () => {
    const { view, adapter } = setup([p('first'), p('second')], 2);
    const check = adapter.actions()[2].apply[0];
    const answer = '- [ ] Call Bob\n2) Email Ann\n\n';
    expect(check.disabled!(answer)).toBeNull();
    expect(check.run(answer, turn())).toBe('notes.ai.checklistInserted{"count":2}');
    expect(json(view)[1]).toEqual({
      type: 'taskList',
      content: ['Call Bob', 'Email Ann'].map((text) => ({ type: 'taskItem', attrs: { checked: false }, content: [{ type: 'paragraph', content: [{ type: 'text', text }] }] })),
    });
    expect(check.disabled!('\n')).toBe('notes.ai.noTasks');
    expect(() => check.run(' ', turn())).toThrow('notes.ai.noTasks');
  });

  it('inserts cleaned paragraphs after the block of the selection', () => {
    const { view, adapter } = setup([p('first'), p('second')], 2);
    adapter.textApply[0].run('```markdown\n# Title\nSome **bold** and `code`.\n```', turn());
    expect(json(view).map((b: { content?: { text: string }[] }) => b.content?.[0]?.text)).toEqual(['first', 'Title', 'Some bold and code.', 'second']);
  });

  it.each([
    ['one line inline', 'Better', 3, 6, ['A Better C']],
    ['three lines as paragraphs', 'x\ny\n\nz', 3, 6, ['A ', 'x', 'y', 'z', ' C']],
    // No empty paragraph is left where the whole one was.
    ['a whole paragraph by three', 'x\ny\nz', 1, 8, ['x', 'y', 'z']],
  ])('replaces the anchored range: %s', (_n, answer, from, to, texts) => {
    const { view, adapter } = setup([p('A bad C')], from, to);
    const anchor = adapter.anchor();
    expect(anchor).toEqual({ from, to, text: 'A bad C'.slice(from - 1, to - 1) });
    adapter.textApply[1].run(answer, turn(anchor));
    const got = json(view).map((b: { content?: { text: string }[] }) => (b.content ?? []).map((c) => c.text).join(''));
    expect(got.join('|')).toBe(texts.join('|'));
  });

  it('replaces the current selection when the anchored text changed', () => {
    const { view, adapter } = setup([p('A bad C')], 3, 6);
    const anchor = adapter.anchor();
    const tr = view.state.tr.insertText('X', 1);
    view.dispatch(tr.setSelection(TextSelection.create(tr.doc, 2, 3)));
    adapter.textApply[1].run('new', turn(anchor));
    expect(view.state.doc.textContent).toBe('Xnew bad C');
  });

  it('reads tasks from marked-up lines', () => {
    expect(answerTasks('* Buy milk\n• [x] Pay rent\n– 3. not a marker\n10. [] Fix sink\n  ')).toEqual(['Buy milk', 'Pay rent', '3. not a marker', 'Fix sink']);
  });
});

describe('over the page editor schema', () => {
  it('inserts a checklist the real schema accepts', async () => {
    const { getEditorSchema } = await import('../../src/editor');
    const real = getEditorSchema();
    const doc = real.node('doc', null, [real.node('paragraph', null, [real.text('Plan')])]);
    const view = new EditorView(document.createElement('div'), { state: EditorState.create({ doc }) });
    const adapter = notesAiAdapter({ view, pageTitle: () => null, t });
    expect(adapter.actions()[2].apply[0].run('Call Bob\nEmail Ann', turn())).toBe('notes.ai.checklistInserted{"count":2}');
    const list = view.state.doc.child(1);
    expect([list.type.name, list.childCount, list.child(0).attrs.checked]).toEqual(['taskList', 2, false]);
    expect(adapter.context(false).title).toBe('notes.untitled');
  });
});
