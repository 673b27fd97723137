import type { Node as PMNode } from 'prosemirror-model';
import { editorSchema } from '../../src/editor/schema';

export const BLOB = 'ab'.repeat(32);

/** A page with every node and mark. */
export const richJson = {
  type: 'doc',
  content: [
    { type: 'heading', attrs: { level: 2, tags: ['important'] }, content: [{ type: 'text', text: 'Title 😀' }] },
    {
      type: 'paragraph', attrs: { tags: ['todo'], checked: true },
      content: [
        { type: 'text', text: 'plain ' },
        { type: 'text', text: 'bold', marks: [{ type: 'bold' }] },
        { type: 'text', text: ' 𝒳e\u0301 ', marks: [{ type: 'bold' }, { type: 'italic' }] },
        { type: 'text', text: 'link', marks: [{ type: 'link', attrs: { href: 'https://example.org' } }] },
        { type: 'hardBreak' },
        { type: 'text', text: 'hl', marks: [{ type: 'highlight', attrs: { color: '#FFEE00' } }, { type: 'underline' }] },
        { type: 'text', text: 'c', marks: [{ type: 'textStyle', attrs: { color: '#FF0000' } }, { type: 'strike' }] },
        { type: 'text', text: 'x', marks: [{ type: 'code' }] },
        { type: 'text', text: '2', marks: [{ type: 'subscript' }] },
        { type: 'text', text: '3', marks: [{ type: 'superscript' }] },
        { type: 'pageLink', attrs: { pageId: 'page-1', title: 'Other' } },
        { type: 'text', text: ' end', marks: [{ type: 'highlight' }] },
      ],
    },
    { type: 'bulletList', content: [{ type: 'listItem', content: [{ type: 'paragraph', content: [{ type: 'text', text: 'one' }] }] }] },
    { type: 'orderedList', attrs: { start: 3 }, content: [{ type: 'listItem', content: [{ type: 'paragraph', content: [{ type: 'text', text: 'three' }] }] }] },
    {
      type: 'taskList',
      content: [{ type: 'taskItem', attrs: { checked: true }, content: [
        { type: 'paragraph', content: [{ type: 'text', text: 'done' }] },
        { type: 'taskList', content: [{ type: 'taskItem', attrs: { checked: false }, content: [{ type: 'paragraph', content: [{ type: 'text', text: 'nested' }] }] }] },
      ] }],
    },
    { type: 'blockquote', content: [{ type: 'paragraph', content: [{ type: 'text', text: 'quote' }] }] },
    { type: 'codeBlock', attrs: { language: 'js' }, content: [{ type: 'text', text: 'let a = 1;\n' }] },
    { type: 'horizontalRule' },
    { type: 'image', attrs: { blob: BLOB, alt: 'cat', width: 75, height: 38, align: 'center' } },
    { type: 'attachment', attrs: { blob: BLOB, name: 'a.pdf', size: 1234 } },
    {
      type: 'table',
      content: [
        { type: 'tableRow', content: [
          { type: 'tableHeader', attrs: { colspan: 1, rowspan: 1, colwidth: [120] }, content: [{ type: 'paragraph', content: [{ type: 'text', text: 'h' }] }] },
          { type: 'tableHeader', content: [{ type: 'paragraph' }] },
        ] },
        { type: 'tableRow', content: [
          { type: 'tableCell', attrs: { align: 'center' }, content: [{ type: 'paragraph', content: [{ type: 'text', text: 'c' }] }] },
          { type: 'tableCell', content: [{ type: 'paragraph' }] },
        ] },
      ],
    },
    { type: 'paragraph', attrs: { canvasItem: 't1' } },
  ],
};

export function rich(): PMNode {
  const doc = editorSchema.nodeFromJSON(richJson);
  doc.check();
  return doc;
}
