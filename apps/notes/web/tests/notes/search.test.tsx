// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { renderToStaticMarkup } from 'react-dom/server';
import { SearchBox, highlightRanges, type SearchController, type SearchHit } from '../../src/notes/SearchBox';
import { FindBar } from '../../src/notes/FindBar';
import { PageEditor } from '../../src/editor/editor';
import { pageEditorExtensions } from '../../src/editor/extensions';
import { editorSchema as schema } from '../../src/editor/schema';
import { findState } from '../../src/editor/decorations';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
for (const proto of [Range.prototype, Element.prototype] as { getClientRects?: unknown; getBoundingClientRect?: unknown }[]) {
  proto.getClientRects ??= () => [];
  proto.getBoundingClientRect ??= () => ({ top: 0, left: 0, right: 0, bottom: 0, width: 0, height: 0, x: 0, y: 0 });
}

let el: HTMLDivElement;
let root: Root;
beforeEach(() => {
  el = document.createElement('div');
  document.body.appendChild(el);
  root = createRoot(el);
});
afterEach(async () => {
  await act(async () => root.unmount());
  el.remove();
  vi.useRealTimers();
});

function change(input: HTMLInputElement, value: string) {
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  set.call(input, value);
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

const hit = (docId: string, title: string): SearchHit => ({ notebookId: 'nb', docId, title, titleRanges: [[0, 2]], snippet: 'some text', ranges: [[5, 9]] });

describe('the notebook search box', () => {
  it('sends one request for quick typing and shows only the latest answer', async () => {
    vi.useFakeTimers();
    const calls: string[] = [];
    const answers = new Map<string, (hits: unknown[]) => void>();
    const opened: string[] = [];
    const controller: SearchController = {
      currentNotebook: 'nb',
      search: (q) => { calls.push(q); return new Promise((r) => answers.set(q, r)); },
      openHit: async (h, q) => { opened.push(`${h.docId} ${q}`); },
      locate: () => ({ notebook: 'Book', ancestors: [{ title: '', kind: 'section' }, { title: 'Parent', kind: 'page' }] }),
    };
    await act(async () => root.render(<SearchBox controller={controller} />));
    const input = el.querySelector('[data-testid="search-input"]') as HTMLInputElement;
    await act(async () => { change(input, 'ab'); });
    await act(async () => { vi.advanceTimersByTime(60); change(input, 'abc'); });
    await act(async () => { vi.advanceTimersByTime(130); });
    expect(calls).toEqual(['abc']);
    await act(async () => { change(input, 'abcd'); vi.advanceTimersByTime(130); });
    await act(async () => { answers.get('abcd')!([hit('d1', 'New'), hit('d2', 'Two')]); });
    await act(async () => { answers.get('abc')!([hit('old', 'Old')]); });
    const hits = el.querySelectorAll('[data-testid="search-hit"]');
    expect([...hits].map((h) => h.querySelector('.notes-search-title')!.textContent)).toEqual(['New', 'Two']);
    expect(el.querySelector('[data-testid="search-count"]')!.textContent).toBe('2 pages');
    expect(hits[0].querySelector('.notes-search-place')!.textContent).toBe('Book › Untitled section › Parent');
    await act(async () => { input.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true })); });
    await act(async () => { input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })); });
    expect(opened).toEqual(['d2 abcd']);
    await act(async () => { input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })); });
    expect(el.querySelector('[data-testid="search-results"]')).toBeNull();
  });

  it('marks ranges, skipping one that overlaps a kept one', () => {
    const html = renderToStaticMarkup(<>{highlightRanges('abcdefgh', [[2, 6], [0, 4], [7, 99]])}</>);
    expect(html).toBe('<mark>abcd</mark>efg<mark>h</mark>');
  });
});

describe('the find bar', () => {
  it('counts matches, steps through them and clears them on close', async () => {
    const ext = pageEditorExtensions();
    const editor = new PageEditor(document.createElement('div'), {
      doc: schema.nodeFromJSON({ type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text: 'one two one two one' }] }] }),
      plugins: ext.plugins,
    });
    let closed = 0;
    await act(async () => root.render(<FindBar editor={editor} initialQuery="one" onClose={() => closed++} />));
    const count = () => el.querySelector('[data-testid="find-count"]')!.textContent;
    expect(count()).toBe('1 of 3');
    const input = el.querySelector('[data-testid="find-input"]') as HTMLInputElement;
    await act(async () => { input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', shiftKey: true, bubbles: true })); });
    expect(count()).toBe('3 of 3');
    await act(async () => { editor.view.dispatch(editor.state.tr.delete(15, 20)); });
    expect(count()).toBe('2 of 2');
    await act(async () => { change(input, 'zzz'); });
    expect(count()).toBe('No matches');
    expect((el.querySelector('[data-testid="find-next"]') as HTMLButtonElement).disabled).toBe(true);
    await act(async () => { (el.querySelector('[data-testid="find-close"]') as HTMLElement).click(); });
    expect(closed).toBe(1);
    expect(findState(editor.state).matches).toEqual([]);
    editor.destroy();
  });
});
