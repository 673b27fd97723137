// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { DOMParser as PMParser, DOMSerializer } from 'prosemirror-model';
import { BLOB, rich, richJson } from './fixtures';
import { editorSchema as schema } from '../../src/editor/schema';
import { parseColor, safeHref, validBlobId, validPageId, validSize } from '../../src/editor/values';
import { blockSignatures, changedBlocks, imageBlobs, renderStatic } from '../../src/editor/static';
import { defaultEnv } from '../../src/editor/env';

function toHtml(doc = rich()): string {
  const div = document.createElement('div');
  div.appendChild(DOMSerializer.fromSchema(schema).serializeFragment(doc.content));
  return div.innerHTML;
}

function fromHtml(html: string) {
  const div = document.createElement('div');
  div.innerHTML = html;
  return PMParser.fromSchema(schema).parse(div);
}

describe('the page schema', () => {
  it('reads back its own HTML for every node and mark', () => {
    const back = fromHtml(toHtml()).toJSON();
    const want = rich().toJSON();
    // What the HTML form does not carry: an attached file's size; a picture's size and alignment.
    want.content[9].attrs.size = 0;
    Object.assign(want.content[8].attrs, { width: null, height: null, align: null });
    expect(back).toEqual(want);
  });

  it('writes the documented HTML forms', () => {
    const html = toHtml();
    for (const part of [
      '<h2 data-tags="important">', '<p data-tags="todo" data-checked="true">', '<mark data-color="#FFEE00" style="background-color: rgb(255, 238, 0);">',
      '<span style="color: rgb(255, 0, 0);">', 'rel="noopener noreferrer nofollow" target="_blank"', '<sub>2</sub>', '<sup>3</sup>',
      '<a class="page-link" title="Other" data-page-id="page-1" href="#page=page-1">Other</a>', '<ul data-type="taskList">',
      `<figure data-blob="${BLOB}" data-alt="cat" class="notes-image">🖼 cat</figure>`,
      `<div data-attachment="${BLOB}" data-name="a.pdf" class="notes-attachment">📎 a.pdf</div>`, '<p data-canvas-item="t1"></p>',
      '<pre><code class="language-js">', '<ol start="3">',
    ]) expect(html).toContain(part);
  });

  it('draws outside values only when they pass the checks', () => {
    const doc = schema.nodeFromJSON({ type: 'doc', content: [
      { type: 'paragraph', attrs: { tags: ['ok', 'bad"x', 'a b'] }, content: [
        { type: 'text', text: 'l', marks: [{ type: 'link', attrs: { href: 'javascript:alert(1)' } }] },
        { type: 'text', text: 'c', marks: [{ type: 'textStyle', attrs: { color: 'red; background: url(x)' } }] },
        { type: 'text', text: 'h', marks: [{ type: 'highlight', attrs: { color: '"><script>' } }] },
        { type: 'pageLink', attrs: { pageId: 'x" onclick="y', title: 'T' } },
      ] },
      { type: 'image', attrs: { blob: 'not-a-blob', alt: '<b>' } },
    ] });
    const html = toHtml(doc);
    expect(html).not.toContain('javascript:');
    expect(html).not.toContain('onclick');
    expect(html).not.toContain('url(');
    expect(html).not.toContain('<script');
    expect(html).toContain('data-tags="ok"');
    expect(html).toContain('data-blob=""');
    // The link mark stays, drawn without an address.
    expect(html).toContain('<a rel="noopener noreferrer nofollow" target="_blank">l</a>');
  });

  it('checks values by the converters\u2019 rules', () => {
    const colors: [unknown, string | null][] = [
      ['#abc', '#AABBCC'], [' #a1B2c3 ', '#A1B2C3'], ['rgb(255, 0, 16)', '#FF0010'], ['rgba(1,2,3,0.5)', '#010203'],
      ['red', null], ['#abcd', null], ['rgb(256,0,0)', null], ['rgb(1,2)', null], ['#12345g', null], [42, null],
    ];
    for (const [c, want] of colors) expect([c, parseColor(c)]).toEqual([c, want]);
    const hrefs: [string, boolean][] = [
      ['https://x.org', true], ['HTTP://X', true], ['mailto:a@b', true], ['tel:1', true], ['onenote:x', true], ['#frag', true],
      ['javascript:alert(1)', false], ['  java\tscript:x', false], ['data:text/html,x', false], ['ftp://x', false], ['x.org', false],
    ];
    for (const [h, ok] of hrefs) expect([h, safeHref(h) !== null]).toEqual([h, ok]);
    expect([validBlobId(BLOB), validBlobId(BLOB.toUpperCase()), validBlobId('ab')]).toEqual([true, false, false]);
    expect([validPageId('a_B-9'), validPageId('a/b'), validPageId('')]).toEqual([true, false, false]);
    expect([validSize(1), validSize(100_000), validSize(0.5), validSize(Infinity), validSize('5')]).toEqual([1, 100_000, null, null, null]);
  });
});

describe('static rendering', () => {
  it('draws pictures, files, page links, tags and changed blocks', () => {
    const env = { ...defaultEnv, pageTitle: (id: string) => (id === 'page-1' ? null : 'Live'), t: (k: string) => (k === 'notes.untitled' ? 'Untitled page' : k) };
    const el = renderStatic(richJson, { env, urls: { [BLOB]: 'blob:pic' }, changed: [true, false] });
    expect(el.className).toBe('notes-content notes-static');
    const img = el.querySelector('figure.notes-image img') as HTMLImageElement;
    expect([img.getAttribute('src'), img.alt, img.style.width]).toEqual(['blob:pic', 'cat', '75pt']);
    expect(el.querySelector('figure')!.dataset.align).toBe('center');
    expect(el.querySelector('.notes-attachment-icon')!.textContent).toBe('PDF');
    expect(el.querySelector('.notes-attachment-size')!.textContent).toBe('1 KB');
    const link = el.querySelector('a.page-link')!;
    expect([link.textContent, link.classList.contains('broken'), link.hasAttribute('href')]).toEqual(['Other', true, false]);
    const todo = el.querySelector('p[data-tags]')!;
    expect(todo.firstElementChild!.className).toBe('notes-tag-icons');
    expect(todo.classList.contains('notes-done')).toBe(true);
    expect(el.querySelector('button')).toBeNull();
    expect(el.children[0].classList.contains('notes-changed')).toBe(true);
    expect(el.children[1].classList.contains('notes-changed')).toBe(false);
    const missing = renderStatic(richJson, { env });
    expect(missing.querySelector('figure')!.textContent).toBe('🖼 cat');
    expect(imageBlobs(richJson)).toEqual([BLOB]);
  });

  it('flags the blocks outside the longest common run', () => {
    const cases: [string[], string[], boolean[]][] = [
      [['a', 'b', 'c'], ['a', 'c'], [false, true, false]],
      [['a', 'b'], ['a', 'b'], [false, false]],
      [['x', 'a'], ['a', 'x'], [true, false]],
      [[], ['a'], []],
      [['a'], [], [true]],
    ];
    for (const [a, b, want] of cases) expect(changedBlocks(a, b)).toEqual(want);
    const sig = blockSignatures(rich());
    expect(sig[1]).toContain('paragraph|');
    expect(sig[1]).toContain('\ufffc');
  });
});
