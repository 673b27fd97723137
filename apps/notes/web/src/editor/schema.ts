import { Schema, type DOMOutputSpec, type MarkSpec, type NodeSpec, type Attrs } from 'prosemirror-model';
import { parseColor, safeHref, validBlobId, validPageId, validSize, validToken } from './values';

// The block attributes that tags, to-do boxes and the canvas put on blocks.
const BLOCK_ATTRS = {
  tags: { default: null },
  checked: { default: null },
  canvasItem: { default: null },
};

export const TAGGABLE = [
  'paragraph', 'heading', 'bulletList', 'orderedList', 'taskList', 'blockquote', 'codeBlock',
  'horizontalRule', 'table', 'image', 'attachment',
];

function readBlockAttrs(el: HTMLElement): Attrs {
  const raw = el.getAttribute('data-tags');
  const tags = raw ? raw.split(/\s+/).filter(Boolean) : [];
  const checked = el.getAttribute('data-checked');
  return {
    tags: tags.length ? tags : null,
    checked: checked === null ? null : checked === 'true',
    canvasItem: el.getAttribute('data-canvas-item') || null,
  };
}

export function tagList(v: unknown): string[] {
  return Array.isArray(v) ? v.filter(validToken) : [];
}

function blockDomAttrs(attrs: Attrs): Record<string, string> {
  const out: Record<string, string> = {};
  const tags = tagList(attrs.tags);
  if (tags.length) out['data-tags'] = tags.join(' ');
  if (typeof attrs.checked === 'boolean') out['data-checked'] = String(attrs.checked);
  if (validToken(attrs.canvasItem)) out['data-canvas-item'] = attrs.canvasItem;
  return out;
}

/** A node spec with the block attributes read from and written to its element. */
function tagged(spec: NodeSpec, tag: string, extra: (attrs: Attrs) => Record<string, string> = () => ({}), read: (el: HTMLElement) => Attrs = () => ({})): NodeSpec {
  return {
    ...spec,
    attrs: { ...(spec.attrs ?? {}), ...BLOCK_ATTRS },
    parseDOM: spec.parseDOM ?? [{ tag, getAttrs: (el) => ({ ...read(el as HTMLElement), ...readBlockAttrs(el as HTMLElement) }) }],
    toDOM: (node) => [tag, { ...extra(node.attrs), ...blockDomAttrs(node.attrs) }, 0],
  };
}

const cellAttrs = {
  colspan: { default: 1 },
  rowspan: { default: 1 },
  colwidth: { default: null },
  align: { default: null },
};

function readCell(el: HTMLElement): Attrs {
  const widths = el.getAttribute('data-colwidth');
  const colwidth = widths && /^\d+(,\d+)*$/.test(widths) ? widths.split(',').map(Number) : null;
  const align = el.style.textAlign;
  return {
    colspan: Number(el.getAttribute('colspan') || 1) || 1,
    rowspan: Number(el.getAttribute('rowspan') || 1) || 1,
    colwidth,
    align: align === 'left' || align === 'center' || align === 'right' ? align : null,
  };
}

function cellDom(tag: string) {
  return (node: { attrs: Attrs }): DOMOutputSpec => {
    const a: Record<string, string> = {};
    const { colspan, rowspan, colwidth, align } = node.attrs;
    if (Number.isInteger(colspan) && colspan > 1) a.colspan = String(colspan);
    if (Number.isInteger(rowspan) && rowspan > 1) a.rowspan = String(rowspan);
    if (Array.isArray(colwidth) && colwidth.every((w) => Number.isFinite(w))) a['data-colwidth'] = colwidth.join(',');
    if (align === 'left' || align === 'center' || align === 'right') a.style = `text-align: ${align}`;
    return [tag, a, 0];
  };
}

const heading = (level: unknown) => (level === 2 || level === 3 ? level : 1);

export const nodes: Record<string, NodeSpec> = {
  doc: { content: 'block+' },
  paragraph: tagged({ group: 'block', content: 'inline*' }, 'p'),
  text: { group: 'inline' },
  heading: {
    ...tagged({ group: 'block', content: 'inline*', defining: true, attrs: { level: { default: 1 } } }, 'h1'),
    parseDOM: [1, 2, 3].map((level) => ({ tag: `h${level}`, getAttrs: (el: HTMLElement) => ({ level, ...readBlockAttrs(el) }) })),
    toDOM: (node) => [`h${heading(node.attrs.level)}`, blockDomAttrs(node.attrs), 0],
  },
  bulletList: tagged({ group: 'block', content: 'listItem+' }, 'ul'),
  orderedList: {
    ...tagged({ group: 'block', content: 'listItem+', attrs: { start: { default: 1 } } }, 'ol'),
    parseDOM: [{ tag: 'ol', getAttrs: (el: HTMLElement) => ({ start: Number(el.getAttribute('start') ?? 1) || 1, ...readBlockAttrs(el) }) }],
    toDOM: (node) => ['ol', { ...(Number.isInteger(node.attrs.start) && node.attrs.start !== 1 ? { start: String(node.attrs.start) } : {}), ...blockDomAttrs(node.attrs) }, 0],
  },
  listItem: { content: 'paragraph block*', defining: true, parseDOM: [{ tag: 'li:not([data-type])' }], toDOM: () => ['li', 0] },
  taskList: {
    ...tagged({ group: 'block', content: 'taskItem+' }, 'ul'),
    parseDOM: [{ tag: 'ul[data-type="taskList"]', priority: 60, getAttrs: (el: HTMLElement) => readBlockAttrs(el) }],
    toDOM: (node) => ['ul', { 'data-type': 'taskList', ...blockDomAttrs(node.attrs) }, 0],
  },
  taskItem: {
    content: 'paragraph block*',
    defining: true,
    attrs: { checked: { default: false } },
    parseDOM: [{ tag: 'li[data-type="taskItem"]', priority: 60, getAttrs: (el: HTMLElement) => ({ checked: el.getAttribute('data-checked') === 'true' }) }],
    toDOM: (node) => ['li', { 'data-type': 'taskItem', 'data-checked': String(node.attrs.checked === true) }, 0],
  },
  blockquote: tagged({ group: 'block', content: 'block+', defining: true }, 'blockquote'),
  codeBlock: {
    ...tagged({ group: 'block', content: 'text*', marks: '', code: true, defining: true, attrs: { language: { default: null } } }, 'pre'),
    parseDOM: [{
      tag: 'pre', preserveWhitespace: 'full',
      getAttrs: (el: HTMLElement) => {
        const cls = el.querySelector('code')?.className ?? '';
        const m = /(?:^|\s)language-([A-Za-z0-9_+#.-]+)/.exec(cls);
        return { language: m ? m[1] : null, ...readBlockAttrs(el) };
      },
    }],
    toDOM: (node) => {
      const lang = typeof node.attrs.language === 'string' && /^[A-Za-z0-9_+#.-]+$/.test(node.attrs.language) ? node.attrs.language : null;
      return ['pre', blockDomAttrs(node.attrs), ['code', lang ? { class: `language-${lang}` } : {}, 0]];
    },
  },
  horizontalRule: {
    ...tagged({ group: 'block' }, 'hr'),
    toDOM: (node) => ['hr', blockDomAttrs(node.attrs)],
  },
  hardBreak: { inline: true, group: 'inline', selectable: false, parseDOM: [{ tag: 'br' }], toDOM: () => ['br'], leafText: () => '\n' },
  pageLink: {
    inline: true, atom: true, selectable: true, group: 'inline',
    attrs: { pageId: { default: null }, title: { default: '' } },
    parseDOM: [{ tag: 'a[data-page-id]', priority: 60, getAttrs: (el: HTMLElement) => ({ pageId: el.getAttribute('data-page-id'), title: el.textContent ?? '' }) }],
    toDOM: (node) => {
      const id = validPageId(node.attrs.pageId) ? node.attrs.pageId : null;
      const title = typeof node.attrs.title === 'string' ? node.attrs.title : '';
      const a: Record<string, string> = { class: 'page-link', title };
      if (id) { a['data-page-id'] = id; a.href = '#page=' + id; }
      return ['a', a, title || '?'];
    },
    leafText: (node) => (typeof node.attrs.title === 'string' ? node.attrs.title : ''),
  },
  image: {
    ...tagged({ group: 'block', atom: true, draggable: true, selectable: true, attrs: { blob: { default: null }, alt: { default: null }, width: { default: null }, height: { default: null }, align: { default: null } } }, 'figure'),
    parseDOM: [{
      tag: 'figure[data-blob]',
      getAttrs: (el: HTMLElement) => ({ blob: el.getAttribute('data-blob'), alt: el.getAttribute('data-alt') || null, ...readBlockAttrs(el) }),
    }],
    toDOM: (node) => {
      const alt = typeof node.attrs.alt === 'string' ? node.attrs.alt : '';
      const a: Record<string, string> = { 'data-blob': validBlobId(node.attrs.blob) ? node.attrs.blob : '', 'data-alt': alt, class: 'notes-image', ...blockDomAttrs(node.attrs) };
      return ['figure', a, '🖼 ' + alt];
    },
  },
  attachment: {
    ...tagged({ group: 'block', atom: true, draggable: true, selectable: true, attrs: { blob: { default: null }, name: { default: '' }, size: { default: 0 } } }, 'div'),
    parseDOM: [{
      tag: 'div[data-attachment]',
      getAttrs: (el: HTMLElement) => ({ blob: el.getAttribute('data-attachment'), name: el.getAttribute('data-name') ?? '', ...readBlockAttrs(el) }),
    }],
    toDOM: (node) => {
      const name = typeof node.attrs.name === 'string' ? node.attrs.name : '';
      return ['div', { 'data-attachment': validBlobId(node.attrs.blob) ? node.attrs.blob : '', 'data-name': name, class: 'notes-attachment', ...blockDomAttrs(node.attrs) }, '📎 ' + name];
    },
  },
  table: {
    ...tagged({ group: 'block', content: 'tableRow+', isolating: true, tableRole: 'table' }, 'table'),
    toDOM: (node) => ['table', blockDomAttrs(node.attrs), ['tbody', 0]],
  },
  tableRow: { content: '(tableCell | tableHeader)*', tableRole: 'row', parseDOM: [{ tag: 'tr' }], toDOM: () => ['tr', 0] },
  tableCell: { content: 'block+', attrs: cellAttrs, tableRole: 'cell', isolating: true, parseDOM: [{ tag: 'td', getAttrs: (el: HTMLElement) => readCell(el) }], toDOM: cellDom('td') },
  tableHeader: { content: 'block+', attrs: cellAttrs, tableRole: 'header_cell', isolating: true, parseDOM: [{ tag: 'th', getAttrs: (el: HTMLElement) => readCell(el) }], toDOM: cellDom('th') },
};

// In name order: the editor then lists a text's marks in the order the host
// reads them back.
export const marks: Record<string, MarkSpec> = {
  bold: {
    parseDOM: [{ tag: 'strong' }, { tag: 'b', getAttrs: (el: HTMLElement) => el.style.fontWeight !== 'normal' && null }, { style: 'font-weight=bold' }],
    toDOM: () => ['strong', 0],
  },
  code: { parseDOM: [{ tag: 'code' }], toDOM: () => ['code', 0] },
  highlight: {
    attrs: { color: { default: null } },
    parseDOM: [{ tag: 'mark', getAttrs: (el: HTMLElement) => ({ color: el.getAttribute('data-color') || null }) }],
    toDOM: (mark) => {
      const color = parseColor(mark.attrs.color);
      return ['mark', color ? { 'data-color': color, style: `background-color: ${color}` } : {}, 0];
    },
  },
  italic: { parseDOM: [{ tag: 'em' }, { tag: 'i' }, { style: 'font-style=italic' }], toDOM: () => ['em', 0] },
  link: {
    inclusive: false,
    attrs: { href: { default: null } },
    parseDOM: [{ tag: 'a[href]:not([data-page-id])', getAttrs: (el: HTMLElement) => ({ href: el.getAttribute('href') }) }],
    toDOM: (mark) => {
      const href = safeHref(mark.attrs.href);
      return ['a', { ...(href !== null ? { href } : {}), rel: 'noopener noreferrer nofollow', target: '_blank' }, 0];
    },
  },
  strike: { parseDOM: [{ tag: 's' }, { tag: 'del' }, { tag: 'strike' }, { style: 'text-decoration=line-through' }], toDOM: () => ['s', 0] },
  subscript: { excludes: 'superscript', parseDOM: [{ tag: 'sub' }], toDOM: () => ['sub', 0] },
  superscript: { excludes: 'subscript', parseDOM: [{ tag: 'sup' }], toDOM: () => ['sup', 0] },
  textStyle: {
    attrs: { color: { default: null } },
    parseDOM: [{ tag: 'span[style]', getAttrs: (el: HTMLElement) => (el.style.color ? { color: parseColor(el.style.color) ?? el.style.color } : false) }],
    toDOM: (mark) => {
      const color = parseColor(mark.attrs.color);
      return ['span', color ? { style: `color: ${color}` } : {}, 0];
    },
  },
  underline: { parseDOM: [{ tag: 'u' }, { style: 'text-decoration=underline' }], toDOM: () => ['u', 0] },
};

let cached: Schema | null = null;

/** The page's schema, made once. */
export function getEditorSchema(): Schema {
  cached ??= new Schema({ nodes, marks });
  return cached;
}

export const editorSchema = getEditorSchema();

export { validSize };
