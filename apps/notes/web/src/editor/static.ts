// Page content drawn without an editor: print, export preview and history.
import { DOMSerializer, type Node as PMNode } from 'prosemirror-model';
import { getEditorSchema } from './schema';
import { docFromJson } from './layout';
import { defaultEnv, type EditorEnv } from './env';
import { fileBadge, formatBytes } from './files';
import { isToDoKind, tagIconSvg, tagStyle } from './tags';
import { validBlobId, validPageId, validSize } from './values';

export interface StaticOptions {
  env?: EditorEnv;
  /** Blob id to object URL. */
  urls?: Record<string, string> | Map<string, string>;
  /** Per top-level block: whether it differs from the current version. */
  changed?: boolean[];
}

const urlOf = (urls: StaticOptions['urls'], id: string) => (urls instanceof Map ? urls.get(id) : urls?.[id]) ?? null;

export function attachmentInfo(doc: Document, name: string, size: number, env: EditorEnv): HTMLElement[] {
  const badge = doc.createElement('span');
  badge.className = 'notes-attachment-icon';
  badge.textContent = fileBadge(name);
  const info = doc.createElement('span');
  info.className = 'notes-attachment-info';
  const n = doc.createElement('span');
  n.className = 'notes-attachment-name';
  n.textContent = name || env.t('notes.attachment.unnamed');
  const s = doc.createElement('span');
  s.className = 'notes-attachment-size';
  s.textContent = formatBytes(Number.isFinite(size) && size >= 0 ? size : 0, env.locale);
  info.append(n, s);
  return [badge, info];
}

/** The tag icons of a block; buttons only where the editor can tick them. */
export function tagIcons(doc: Document, ids: string[], checked: boolean, env: EditorEnv, interactive: boolean): HTMLElement {
  const wrap = doc.createElement('span');
  wrap.className = 'notes-tag-icons';
  wrap.contentEditable = 'false';
  wrap.dataset.testid = 'tag-icons';
  for (const id of ids) {
    const def = env.tag(id);
    const todo = def ? isToDoKind(def.kind) : id === 'todo';
    const label = env.tagLabel(id);
    const el = doc.createElement(todo && interactive ? 'button' : 'span');
    el.className = 'notes-tag-icon';
    el.dataset.tag = id;
    el.title = label;
    el.setAttribute('aria-label', label);
    if (todo && interactive) {
      el.setAttribute('role', 'checkbox');
      el.setAttribute('aria-checked', String(checked));
      (el as HTMLButtonElement).type = 'button';
      el.dataset.testid = 'tag-checkbox';
    }
    // The to-do tag of another notebook still draws as a check box.
    const { icon, color } = def || !todo ? tagStyle(def) : { icon: 'checkbox', color: '#0078D4' };
    el.appendChild(tagIconSvg(icon, color, todo && checked, 16, doc));
    wrap.appendChild(el);
  }
  return wrap;
}

export function renderStatic(json: unknown, options: StaticOptions = {}, doc: Document = document): HTMLDivElement {
  const schema = getEditorSchema();
  const env = options.env ?? defaultEnv;
  const content: PMNode = docFromJson(schema, json);
  const root = doc.createElement('div');
  root.className = 'notes-content notes-static';
  root.appendChild(DOMSerializer.fromSchema(schema).serializeFragment(content.content, { document: doc }));

  const pictures: PMNode[] = [];
  content.descendants((n) => {
    if (n.type.name === 'image') pictures.push(n);
    return true;
  });
  root.querySelectorAll<HTMLElement>('figure.notes-image').forEach((fig, i) => {
    const node = pictures[i];
    fig.textContent = '';
    const blob = node && validBlobId(node.attrs.blob) ? node.attrs.blob : null;
    const alt = typeof node?.attrs.alt === 'string' ? node.attrs.alt : '';
    const url = blob ? urlOf(options.urls, blob) : null;
    if (url) {
      const img = doc.createElement('img');
      img.src = url;
      img.alt = alt;
      const w = validSize(node?.attrs.width);
      if (w !== null) img.style.width = `${Math.round(w)}pt`;
      fig.appendChild(img);
    } else fig.textContent = '🖼 ' + alt;
    fig.dataset.align = node?.attrs.align === 'center' ? 'center' : 'left';
  });

  const files: PMNode[] = [];
  content.descendants((n) => {
    if (n.type.name === 'attachment') files.push(n);
    return true;
  });
  root.querySelectorAll<HTMLElement>('div.notes-attachment').forEach((el, i) => {
    const size = files[i]?.attrs.size;
    el.textContent = '';
    el.append(...attachmentInfo(doc, el.getAttribute('data-name') ?? '', typeof size === 'number' ? size : 0, env));
  });

  root.querySelectorAll<HTMLAnchorElement>('a.page-link').forEach((a) => {
    const id = a.getAttribute('data-page-id');
    const live = id && validPageId(id) ? env.pageTitle(id) : null;
    const stored = a.getAttribute('title') ?? '';
    const text = live ?? stored;
    a.textContent = text || env.t('notes.untitled');
    if (live === null) a.classList.add('broken');
    a.removeAttribute('href');
  });

  root.querySelectorAll<HTMLElement>('[data-tags]').forEach((el) => {
    const ids = (el.getAttribute('data-tags') ?? '').split(/\s+/).filter(Boolean);
    const checked = el.getAttribute('data-checked') === 'true';
    el.insertBefore(tagIcons(doc, ids, checked, env, false), el.firstChild);
    el.classList.add('notes-tagged');
    if (checked) el.classList.add('notes-done');
  });

  if (options.changed) {
    Array.from(root.children).forEach((el, i) => {
      if (options.changed![i]) el.classList.add('notes-changed');
    });
  }
  return root;
}

export function imageBlobs(json: unknown): string[] {
  const out: string[] = [];
  const seen = new Set<string>();
  docFromJson(getEditorSchema(), json).descendants((n) => {
    const b = n.type.name === 'image' ? n.attrs.blob : null;
    if (validBlobId(b) && !seen.has(b)) {
      seen.add(b);
      out.push(b);
    }
    return true;
  });
  return out;
}

/** Per top-level block: its type, attributes and text, for comparing versions. */
export function blockSignatures(doc: PMNode): string[] {
  const out: string[] = [];
  doc.forEach((b) => out.push(`${b.type.name}|${JSON.stringify(b.attrs)}|${b.textBetween(0, b.content.size, '\n', '\ufffc')}`));
  return out;
}

/** One flag per element of a: true when it is not part of the longest common subsequence with b. */
export function changedBlocks(a: string[], b: string[]): boolean[] {
  const n = a.length, m = b.length;
  // lcs[i][j]: the longest common subsequence of a[i..] and b[j..].
  const lcs = Array.from({ length: n + 1 }, () => new Uint32Array(m + 1));
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) lcs[i][j] = a[i] === b[j] ? lcs[i + 1][j + 1] + 1 : Math.max(lcs[i + 1][j], lcs[i][j + 1]);
  }
  const changed = new Array<boolean>(n).fill(true);
  let i = 0, j = 0;
  while (i < n && j < m) {
    if (a[i] === b[j]) {
      changed[i] = false;
      i++;
      j++;
    } else if (lcs[i + 1][j] >= lcs[i][j + 1]) i++;
    else j++;
  }
  return changed;
}
