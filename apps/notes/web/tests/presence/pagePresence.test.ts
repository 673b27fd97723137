// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { TextSelection } from 'prosemirror-state';
import '../editor/engine';
import { FakeHost, flush, openMirror } from '../editor/page';
import { mavoBinding } from '../../src/editor/binding';
import { PageEditor } from '../../src/editor/editor';
import type { PageMirror } from '../../src/editor/mirror';
import { PagePresence, REANNOUNCE_MS, blockContainers, lastEditorOf } from '../../src/presence';

const live: { editor: PageEditor; presence: PagePresence }[] = [];
afterEach(() => {
  for (const { editor, presence } of live.splice(0)) {
    editor.destroy();
    presence.dispose();
  }
  vi.useRealTimers();
});

function bind(mirror: PageMirror, name: string, names: Record<string, string> = {}) {
  const sent: (Uint8Array | null)[] = [];
  const presence = new PagePresence(mirror, (b) => sent.push(b));
  const lookup = (peer: string) => {
    const device = presence.deviceOf.get(peer);
    return device && names[device] ? { name: names[device], color: '#123456' } : null;
  };
  const binding = mavoBinding(mirror, { presence: presence.plugin({ name, color: '#AA0000' }, lookup) });
  const editor = new PageEditor(document.createElement('div'), { doc: binding.doc, plugins: binding.plugins });
  live.push({ editor, presence });
  return { editor, presence, sent };
}

const caret = (e: PageEditor) => e.view.dom.querySelector('[data-testid="remote-cursor"]');
const select = (e: PageEditor, from: number, to = from) => e.view.dispatch(e.state.tr.setSelection(TextSelection.create(e.state.doc, from, to)));

describe('page presence', () => {
  it('sends the local caret, shows a peer\u2019s under the name its device is known by, as text,, and drops it', async () => {
    const host = new FakeHost();
    const a = await openMirror(host), b = await openMirror(host);
    const A = bind(a, 'Ann'), B = bind(b, 'Bob', { 'dev-a': '<i>Ann</i> Lee' });
    A.editor.view.dispatch(A.editor.state.tr.insertText('hello', 1));
    await a.settle();
    await b.pull();
    select(A.editor, 2, 4);
    const bytes = A.presence.local()!;
    expect(A.sent.at(-1)).toEqual(bytes);
    B.presence.apply(bytes, 'dev-a');
    await flush();
    // Names from other devices are text, never markup.
    expect(caret(B.editor)!.textContent).toBe('\u2060<i>Ann</i> Lee\u2060');
    expect(caret(B.editor)!.querySelector('i')).toBeNull();
    expect((B.editor.view.dom.querySelector('[data-peer]') as HTMLElement).textContent).toBe('el');
    expect(B.presence.deviceOf.get(a.doc.peerIdStr)).toBe('dev-a');
    B.presence.drop('dev-a');
    await flush();
    expect(caret(B.editor)).toBeNull();
  });

  it('holds a caret into text not yet here until an import brings it; refuses its own peer and bad bytes', async () => {
    const host = new FakeHost();
    const a = await openMirror(host), b = await openMirror(host);
    const A = bind(a, 'Ann'), B = bind(b, 'Bob');
    const end = A.editor.state.doc.content.size;
    A.editor.view.dispatch(A.editor.state.tr.split(end - 1).insertText('later', end + 1));
    select(A.editor, A.editor.state.doc.content.size - 1);
    B.presence.apply(A.presence.local()!, 'dev-a');
    await flush();
    expect(caret(B.editor)).toBeNull();
    expect(B.presence.heldDevices()).toEqual(['dev-a']);
    await a.settle();
    await b.pull();
    await flush();
    expect(B.presence.heldDevices()).toEqual([]);
    expect(caret(B.editor)!.parentElement!.textContent).toContain('later');

    B.presence.apply(B.presence.local()!, 'dev-b');
    B.presence.apply(new Uint8Array([1, 2, 3]), 'dev-x');
    expect(B.presence.heldDevices()).toEqual(['dev-b', 'dev-x']);
    B.presence.drop('dev-x');
    expect(B.presence.heldDevices()).toEqual(['dev-b']);
  });

  it('re-announces a caret every ten seconds and stops when disposed', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const a = await openMirror(new FakeHost());
    const A = bind(a, 'Ann');
    const before = A.sent.length;
    expect(before).toBeGreaterThan(0);
    vi.advanceTimersByTime(REANNOUNCE_MS);
    expect(A.sent.length).toBe(before + 1);
    A.presence.dispose();
    live.splice(0, 1)[0].editor.destroy();
    vi.advanceTimersByTime(3 * REANNOUNCE_MS);
    expect(A.sent.length).toBe(before + 1);
  });
});

describe('last editor', () => {
  it('finds the latest recent change in a block, nested containers too, and never the genesis', async () => {
    const host = new FakeHost();
    const a = await openMirror(host, 21), b = await openMirror(host, 22);
    const A = bind(a, 'Ann'), B = bind(b, 'Bob');
    expect(lastEditorOf(a.doc, 0)).toBeNull();
    A.editor.view.dispatch(A.editor.state.tr.insertText('first', 1));
    const end = A.editor.state.doc.content.size;
    A.editor.view.dispatch(A.editor.state.tr.split(end - 1).insertText('second', end + 1));
    await a.settle();
    await b.pull();
    B.editor.view.dispatch(B.editor.state.tr.insertText('!', B.editor.state.doc.child(0).nodeSize - 1));
    await b.settle();
    await a.pull();
    expect(blockContainers(a.doc, 0).size).toBeGreaterThan(2);
    expect(blockContainers(a.doc, 9).size).toBe(0);
    const cases: [number, number | undefined, string | null][] = [
      [0, undefined, '22'],
      [1, undefined, '21'],
      [5, undefined, null],
      // Older than the depth searched: nobody.
      [1, 1, null],
    ];
    for (const [index, depth, peer] of cases) expect(lastEditorOf(a.doc, index, depth)?.peer ?? null, `block ${index}`).toBe(peer);
    const found = lastEditorOf(a.doc, 0)!;
    expect(Math.abs(found.at - Date.now())).toBeLessThan(5000);
  });
});
