// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { TextSelection } from 'prosemirror-state';
import { FakeHost, flush, openMirror } from './page';
import { rich } from './fixtures';
import { mavoBinding } from '../../src/editor/binding';
import { PageEditor } from '../../src/editor/editor';
import { CursorStore, positionOf, remoteCursors, textAt } from '../../src/editor/cursors';
import type { PageMirror } from '../../src/editor/mirror';

const editors: PageEditor[] = [];
const stores: CursorStore[] = [];
afterEach(() => {
  for (const e of editors.splice(0)) e.destroy();
  for (const s of stores.splice(0)) s.destroy();
});

function bind(mirror: PageMirror, name: string) {
  const cursors = new CursorStore(mirror.doc.peerIdStr);
  stores.push(cursors);
  const binding = mavoBinding(mirror, { presence: (sync) => remoteCursors(sync, mirror.doc, cursors, { name, color: '#AA0000' }) });
  const editor = new PageEditor(document.createElement('div'), { doc: binding.doc, plugins: binding.plugins });
  editors.push(editor);
  return { editor, binding, cursors };
}

describe('remote carets', () => {
  it('maps every text position to an engine cursor and back', async () => {
    const m = await openMirror(new FakeHost());
    const { editor, binding } = bind(m, 'A');
    editor.view.dispatch(editor.state.tr.replaceWith(0, editor.state.doc.content.size, rich().content));
    const doc = editor.state.doc;
    let checked = 0;
    doc.descendants((node, pos) => {
      if (!node.isTextblock) return true;
      for (let p = pos + 1; p <= pos + node.nodeSize - 1; p++) {
        // A position inside a surrogate pair has no cursor of its own.
        const ch = doc.textBetween(p - 1, p);
        if (ch && /[\ud800-\udbff]/.test(ch)) continue;
        const t = textAt(binding.sync, doc, p);
        if (!t) continue;
        const c = t.text.getCursor(t.offset)!;
        const at = m.doc.getCursorPos(c)!;
        const back = positionOf(binding.sync, doc, c.containerId(), at.offset);
        expect([p, back]).toEqual([p, p]);
        checked++;
      }
      return false;
    });
    expect(checked).toBeGreaterThan(50);
  });

  it('shows a peer\u2019s caret and selection, also in text that arrives later', async () => {
    const host = new FakeHost();
    const a = await openMirror(host), b = await openMirror(host);
    const A = bind(a, 'Ann'), B = bind(b, 'Bob');
    A.editor.view.dispatch(A.editor.state.tr.insertText('😀 hello', 1));
    await a.settle();
    await b.pull();
    A.editor.view.dispatch(A.editor.state.tr.setSelection(TextSelection.create(A.editor.state.doc, 4, 6)));
    B.cursors.store.apply(A.cursors.store.encode(a.doc.peerIdStr));
    await flush();
    const caret = B.editor.view.dom.querySelector('[data-testid="remote-cursor"]')!;
    expect(caret.textContent).toBe('\u2060Ann\u2060');
    const sel = B.editor.view.dom.querySelector('[data-peer]') as HTMLElement;
    expect(sel.textContent).toBe('he');
    // A caret in a paragraph b has not received yet shows once it arrives.
    A.editor.view.dispatch(A.editor.state.tr.split(A.editor.state.doc.content.size - 1).insertText('new', A.editor.state.doc.content.size + 1));
    A.editor.view.dispatch(A.editor.state.tr.setSelection(TextSelection.create(A.editor.state.doc, A.editor.state.doc.content.size - 1)));
    B.cursors.store.apply(A.cursors.store.encode(a.doc.peerIdStr));
    await flush();
    expect(B.editor.view.dom.querySelector('[data-testid="remote-cursor"]')).toBeNull();
    await a.settle();
    await b.pull();
    const after = B.editor.view.dom.querySelector('[data-testid="remote-cursor"]')!;
    expect(after.parentElement!.textContent).toContain('new');
  });
});
