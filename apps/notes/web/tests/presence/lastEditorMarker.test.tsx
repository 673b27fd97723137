// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import '../editor/engine';
import { FakeHost, openMirror } from '../editor/page';
import { mavoBinding } from '../../src/editor/binding';
import { PageEditor } from '../../src/editor/editor';
import { LocaleProvider } from '../../src/i18n';
import { LastEditorMarker, type LastEditorHost } from '../../src/presence';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const undo: (() => void)[] = [];
afterEach(() => undo.splice(0).forEach((u) => u()));

async function page() {
  const host = new FakeHost();
  const a = await openMirror(host, 31), b = await openMirror(host, 32);
  const edA = new PageEditor(document.createElement('div'), { doc: mavoBinding(a).doc, plugins: mavoBinding(a).plugins });
  const bb = mavoBinding(b);
  const place = document.createElement('div');
  document.body.append(place);
  const edB = new PageEditor(place, { doc: bb.doc, plugins: bb.plugins });
  undo.push(() => {
    edA.destroy();
    edB.destroy();
    place.remove();
  });
  return { a, b, edA, edB };
}

async function marker(ctl: LastEditorHost, editor: PageEditor, mirror: Parameters<typeof LastEditorMarker>[0]['mirror']) {
  const el = document.createElement('div');
  const root = createRoot(el);
  await act(async () => root.render(<LocaleProvider locale="en"><LastEditorMarker ctl={ctl} editor={editor} mirror={mirror} docId="page" /></LocaleProvider>));
  undo.push(() => act(() => root.unmount()));
  const container = editor.view.dom.parentElement!;
  return {
    container,
    async hover(block: number) {
      await act(async () => {
        editor.view.dom.children[block].dispatchEvent(new MouseEvent('mousemove', { bubbles: true }));
        await new Promise((r) => setTimeout(r, 0));
      });
    },
    shown: () => container.querySelector('[data-testid="last-editor"]')?.getAttribute('aria-label') ?? null,
  };
}

describe('last-editor marker', () => {
  it('names this device "you", another by its device from the history, and hides on leaving', async () => {
    const { a, b, edA, edB } = await page();
    edA.view.dispatch(edA.state.tr.insertText('from a', 1));
    await a.settle();
    await b.pull();
    const end = edB.state.doc.content.size;
    edB.view.dispatch(edB.state.tr.split(end - 1).insertText('from b', end + 1));
    const history = vi.fn(async () => [{ peer: '31', deviceId: 'dev-a' }]);
    const ctl: LastEditorHost = { nameOf: (d) => (d === 'dev-a' ? 'Ann' : null), history, getState: () => ({ device: 'dev-b' }) };
    const m = await marker(ctl, edB, b);
    await m.hover(1);
    expect(m.shown()).toBe('Edited by you, just now');
    await m.hover(0);
    expect(m.shown()).toBe('Edited by Ann, just now');
    await m.hover(1);
    await m.hover(0);
    expect(history).toHaveBeenCalledTimes(1);
    await act(async () => m.container.dispatchEvent(new MouseEvent('mouseleave')));
    expect(m.shown()).toBeNull();
  });

  it('shows nothing over a block of the genesis only, and "Someone" when the history fails', async () => {
    const { a, b, edA, edB } = await page();
    const m = await marker({ nameOf: () => null, history: async () => Promise.reject(new Error('gone')), getState: () => ({ device: null }) }, edB, b);
    await m.hover(0);
    expect(m.shown()).toBeNull();
    edA.view.dispatch(edA.state.tr.insertText('x', 1));
    await a.settle();
    await b.pull();
    await act(async () => m.container.dispatchEvent(new MouseEvent('mouseleave')));
    await m.hover(0);
    expect(m.shown()).toBe('Edited by Someone, just now');
  });
});
