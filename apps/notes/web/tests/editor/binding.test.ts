// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { TextSelection } from 'prosemirror-state';
import { rng } from './engine';
import { FakeHost, flush, openMirror, randomEdit } from './page';
import { rich } from './fixtures';
import { editorSchema as schema } from '../../src/editor/schema';
import { hostJson, readLayout, readReplica } from '../../src/editor/layout';
import { mavoBinding, mapOverChange } from '../../src/editor/binding';
import { PageEditor } from '../../src/editor/editor';
import type { PageMirror } from '../../src/editor/mirror';

const editors: PageEditor[] = [];
afterEach(() => {
  for (const e of editors.splice(0)) e.destroy();
});

function bind(mirror: PageMirror): { editor: PageEditor; binding: ReturnType<typeof mavoBinding> } {
  const binding = mavoBinding(mirror);
  const editor = new PageEditor(document.createElement('div'), { doc: binding.doc, plugins: binding.plugins });
  editors.push(editor);
  return { editor, binding };
}

const stored = (m: PageMirror) => readLayout(m.doc.getMap('doc'));

describe('the editor binding', () => {
  it('opens the genesis page as one empty paragraph', async () => {
    const { editor } = bind(await openMirror(new FakeHost()));
    expect(editor.state.doc.toJSON()).toEqual({ type: 'doc', content: [{ type: 'paragraph', attrs: { tags: null, checked: null, canvasItem: null } }] });
  });

  it('writes seeded random edits so that the host reads back the editor JSON', async () => {
    for (const seed of [1, 2, 3]) {
      const host = new FakeHost();
      const mirror = await openMirror(host);
      const { editor } = bind(mirror);
      const rand = rng(seed);
      editor.view.dispatch(editor.state.tr.replaceWith(0, editor.state.doc.content.size, rich().content));
      for (let i = 0; i < 150; i++) {
        randomEdit(editor.view, rand);
        if (i % 25 === 0) await flush();
        // Incremental writes give what a full rewrite would.
        expect(stored(mirror)).toEqual(hostJson(editor.state.doc));
      }
      await mirror.settle();
      expect(readLayout(host.doc.getMap('doc'))).toEqual(hostJson(editor.state.doc));
      expect(readReplica(host.doc, schema).doc.eq(editor.state.doc)).toBe(true);
    }
  }, 30_000);

  it('rebuilds only reached blocks on remote batches, equal to a full rebuild', async () => {
    const host = new FakeHost();
    const a = await openMirror(host);
    const b = await openMirror(host);
    const ea = bind(a).editor;
    const eb = bind(b).editor;
    ea.view.dispatch(ea.state.tr.replaceWith(0, ea.state.doc.content.size, rich().content));
    await a.settle();
    await b.pull();
    const untouched = eb.state.doc.child(5);
    const rand = rng(7);
    for (let round = 0; round < 30; round++) {
      for (let i = 0; i < 4; i++) randomEdit(ea.view, rand);
      await a.settle();
      await b.pull();
      expect(eb.state.doc.eq(ea.state.doc)).toBe(true);
      expect(eb.state.doc.eq(readReplica(b.doc, schema).doc)).toBe(true);
    }
    // A block nobody touched keeps its node.
    const c = eb.state.doc.content;
    let kept = false;
    c.forEach((n) => { if (n === untouched) kept = true; });
    expect(kept || !ea.state.doc.content.content.some((n) => n.eq(untouched))).toBe(true);
  }, 30_000);

  it('converges two editors on two peers with random edits, undo and pulls', async () => {
    const host = new FakeHost();
    const a = await openMirror(host);
    const b = await openMirror(host);
    const A = bind(a), B = bind(b);
    const rand = rng(11);
    for (let round = 0; round < 40; round++) {
      for (const side of [A, B]) {
        const n = 1 + Math.floor(rand() * 3);
        for (let i = 0; i < n; i++) randomEdit(side.editor.view, rand);
        if (rand() < 0.2) side.binding.undo(side.editor.state, side.editor.view.dispatch);
        if (rand() < 0.1) side.binding.redo(side.editor.state, side.editor.view.dispatch);
      }
      await Promise.all([a.settle(), b.settle()]);
      if (rand() < 0.7) await a.pull();
      if (rand() < 0.7) await b.pull();
      await flush();
    }
    await Promise.all([a.settle(), b.settle()]);
    await a.pull();
    await b.pull();
    await flush();
    await Promise.all([a.settle(), b.settle()]);
    await a.pull();
    await b.pull();
    expect(stored(a)).toEqual(stored(b));
    expect(A.editor.state.doc.eq(B.editor.state.doc)).toBe(true);
    expect(A.editor.state.doc.eq(readReplica(a.doc, schema).doc)).toBe(true);
    A.editor.state.doc.check();
  }, 30_000);

  it('undoes and redoes through the replica, restoring the selection', async () => {
    const mirror = await openMirror(new FakeHost());
    const { editor, binding } = bind(mirror);
    editor.view.dispatch(editor.state.tr.insertText('hello', 1));
    expect(editor.state.doc.textContent).toBe('hello');
    expect(binding.undo(editor.state, editor.view.dispatch)).toBe(true);
    expect(editor.state.doc.textContent).toBe('');
    expect(binding.redo(editor.state, editor.view.dispatch)).toBe(true);
    expect(editor.state.doc.textContent).toBe('hello');
    expect(stored(mirror)).toEqual(hostJson(editor.state.doc));
  });

  it('keeps the caret where the user had it over a remote change', async () => {
    const host = new FakeHost();
    const a = await openMirror(host), b = await openMirror(host);
    const A = bind(a).editor, B = bind(b).editor;
    A.view.dispatch(A.state.tr.insertText('abcdef', 1));
    await a.settle();
    await b.pull();
    B.view.dispatch(B.state.tr.setSelection(TextSelection.create(B.state.doc, 5)));
    A.view.dispatch(A.state.tr.insertText('XY', 2));
    await a.settle();
    await b.pull();
    expect(B.state.doc.textContent).toBe('aXYbcdef');
    expect(B.state.selection.head).toBe(7);
    // A selection the user (or a view) sets right after the update is not swallowed.
    B.view.dispatch(B.state.tr.setSelection(TextSelection.create(B.state.doc, 2)));
    expect(B.state.selection.head).toBe(2);
  });

  it('maps positions over one differing stretch', () => {
    const d = (t: string) => schema.nodes.doc.create(null, schema.nodes.paragraph.create(null, t ? schema.text(t) : null));
    const cases: [string, string, number, number][] = [
      ['abcdef', 'aXYbcdef', 5, 7], // after the insert: moves
      ['abcdef', 'aXYbcdef', 1, 1], // before it: stays
      ['abcdef', 'adef', 4, 2], // inside a deleted stretch: to its end
      ['aaaa', 'aaaaa', 3, 3], // equal letters: the stretch is found once
      ['same', 'same', 3, 3],
    ];
    for (const [from, to, p, want] of cases) expect([from, to, mapOverChange(d(from), d(to))(p)]).toEqual([from, to, want]);
  });
});
