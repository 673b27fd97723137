// Node views of pictures, attached files and page links.
import { NodeSelection } from 'prosemirror-state';
import type { Node as PMNode } from 'prosemirror-model';
import type { EditorView, NodeView, NodeViewConstructor } from 'prosemirror-view';
import type { EditorEnv, LiveTitles } from './env';
import { attachmentInfo } from './static';
import { PT_PER_PX } from './files';
import { validBlobId, validPageId, validSize } from './values';

const CORNERS = ['nw', 'ne', 'sw', 'se'] as const;
export const MIN_PICTURE_PX = 24;

class ImageView implements NodeView {
  dom: HTMLElement;
  private img: HTMLImageElement;
  private missing: HTMLElement | null = null;
  private blob: string | null = null;

  constructor(private node: PMNode, private view: EditorView, private getPos: () => number | undefined, private env: EditorEnv) {
    const doc = view.dom.ownerDocument;
    this.dom = doc.createElement('figure');
    this.dom.className = 'notes-image';
    this.dom.contentEditable = 'false';
    this.dom.dataset.testid = 'image';
    this.img = doc.createElement('img');
    this.img.draggable = false;
    this.dom.appendChild(this.img);
    for (const c of CORNERS) {
      const h = doc.createElement('span');
      h.className = `notes-resize notes-resize-${c}`;
      h.dataset.corner = c;
      h.dataset.testid = `image-resize-${c}`;
      h.setAttribute('aria-hidden', 'true');
      h.addEventListener('pointerdown', (e) => this.startResize(e, c));
      this.dom.appendChild(h);
    }
    this.render();
  }

  private render(): void {
    const a = this.node.attrs;
    const alt = typeof a.alt === 'string' ? a.alt : '';
    this.dom.dataset.align = a.align === 'center' ? 'center' : 'left';
    const blob = validBlobId(a.blob) ? a.blob : null;
    this.dom.dataset.blob = blob ?? '';
    this.img.alt = alt;
    this.dom.title = alt;
    const w = validSize(a.width);
    if (w !== null) this.img.width = Math.round(w / PT_PER_PX);
    else this.img.removeAttribute('width');
    if (blob !== this.blob || !blob) {
      this.blob = blob;
      this.img.removeAttribute('src');
      this.img.hidden = true;
      this.missing?.remove();
      this.missing = null;
      const shown = blob;
      const answer = shown ? this.env.blobUrl(shown) : Promise.resolve(null);
      void answer.then((url) => {
        if (this.blob !== shown) return;
        if (url) {
          this.img.src = url;
          this.img.hidden = false;
        }
        else this.showMissing(alt);
      });
    }
  }

  private showMissing(alt: string): void {
    if (this.missing) return;
    this.missing = this.dom.ownerDocument.createElement('span');
    this.missing.className = 'notes-image-missing';
    this.missing.textContent = '🖼 ' + (alt || this.env.t('notes.image.missing'));
    this.dom.insertBefore(this.missing, this.img.nextSibling);
  }

  private startResize(e: PointerEvent, corner: (typeof CORNERS)[number]): void {
    if (!this.view.editable) return;
    e.preventDefault();
    const handle = e.target as HTMLElement;
    handle.setPointerCapture?.(e.pointerId);
    const start = this.img.getBoundingClientRect().width || this.img.width;
    const a = this.node.attrs;
    const ratio = this.img.naturalWidth ? this.img.naturalHeight / this.img.naturalWidth
      : validSize(a.width) && validSize(a.height) ? a.height / a.width : 1;
    const upper = this.view.dom.clientWidth || 2000;
    const west = corner === 'nw' || corner === 'sw';
    const x0 = e.clientX;
    let width = start;
    const move = (ev: PointerEvent) => {
      const dx = ev.clientX - x0;
      width = Math.min(upper, Math.max(MIN_PICTURE_PX, Math.round(west ? start - dx : start + dx)));
      this.img.width = width;
    };
    const end = () => {
      handle.removeEventListener('pointermove', move);
      handle.removeEventListener('pointerup', end);
      handle.removeEventListener('pointercancel', end);
      const pos = this.getPos();
      if (Math.abs(width - start) < 1 || pos === undefined) return;
      const tr = this.view.state.tr.setNodeMarkup(pos, undefined, {
        ...this.node.attrs, width: Math.round(width * PT_PER_PX), height: Math.round(width * ratio * PT_PER_PX),
      });
      tr.setSelection(NodeSelection.create(tr.doc, pos));
      this.view.dispatch(tr);
    };
    handle.addEventListener('pointermove', move);
    handle.addEventListener('pointerup', end);
    handle.addEventListener('pointercancel', end);
  }

  update(node: PMNode): boolean {
    if (node.type !== this.node.type) return false;
    this.node = node;
    this.render();
    return true;
  }

  selectNode(): void {
    this.dom.classList.add('ProseMirror-selectednode');
  }

  deselectNode(): void {
    this.dom.classList.remove('ProseMirror-selectednode');
  }

  stopEvent(e: Event): boolean {
    return (e.target as HTMLElement).classList?.contains('notes-resize') ?? false;
  }

  ignoreMutation(): boolean {
    return true;
  }
}

class AttachmentView implements NodeView {
  dom: HTMLElement;

  constructor(private node: PMNode, view: EditorView, private env: EditorEnv) {
    this.dom = view.dom.ownerDocument.createElement('div');
    this.dom.className = 'notes-attachment';
    this.dom.contentEditable = 'false';
    this.dom.dataset.testid = 'attachment';
    this.render();
  }

  private file() {
    const a = this.node.attrs;
    return {
      blob: validBlobId(a.blob) ? a.blob : null,
      name: typeof a.name === 'string' ? a.name : '',
      size: typeof a.size === 'number' && Number.isFinite(a.size) && a.size >= 0 ? a.size : 0,
    };
  }

  private render(): void {
    const doc = this.dom.ownerDocument;
    const f = this.file();
    const shown = f.name || this.env.t('notes.attachment.unnamed');
    this.dom.textContent = '';
    this.dom.append(...attachmentInfo(doc, f.name, f.size, this.env));
    for (const action of ['open', 'download'] as const) {
      const b = doc.createElement('button');
      b.type = 'button';
      b.className = 'notes-attachment-button';
      b.dataset.testid = `attachment-${action}`;
      b.textContent = this.env.t(`notes.attachment.${action}`);
      b.setAttribute('aria-label', this.env.t(`notes.attachment.${action}Named`, { name: shown }));
      b.addEventListener('mousedown', (e) => e.preventDefault());
      b.addEventListener('click', (e) => {
        e.preventDefault();
        this.env.attachment(action, this.file());
      });
      this.dom.appendChild(b);
    }
  }

  update(node: PMNode): boolean {
    if (node.type !== this.node.type) return false;
    this.node = node;
    this.render();
    return true;
  }

  stopEvent(e: Event): boolean {
    return (e.target as HTMLElement).closest?.('button') != null;
  }

  ignoreMutation(): boolean {
    return true;
  }
}

class PageLinkView implements NodeView {
  dom: HTMLAnchorElement;
  private off: (() => void) | null;

  constructor(private node: PMNode, view: EditorView, private env: EditorEnv, private live: LiveTitles | null, private onOpen: ((pageId: string) => void) | null) {
    this.dom = view.dom.ownerDocument.createElement('a');
    this.dom.className = 'page-link';
    this.dom.dataset.testid = 'page-link';
    this.dom.addEventListener('click', (e) => {
      const id = this.pageId();
      e.preventDefault();
      if (id) this.onOpen?.(id);
    });
    this.off = live ? live.add(() => this.render()) : null;
    this.render();
  }

  private pageId(): string | null {
    return validPageId(this.node.attrs.pageId) ? this.node.attrs.pageId : null;
  }

  private render(): void {
    const id = this.pageId();
    if (id) {
      this.dom.dataset.pageId = id;
      this.dom.href = '#page=' + id;
    } else {
      delete this.dom.dataset.pageId;
      this.dom.removeAttribute('href');
    }
    const live = id ? this.env.pageTitle(id) : null;
    const stored = typeof this.node.attrs.title === 'string' ? this.node.attrs.title : '';
    const text = (live ?? stored) || this.env.t('notes.untitled');
    this.dom.textContent = text;
    const broken = this.live !== null && live === null;
    this.dom.classList.toggle('broken', broken);
    this.dom.title = broken ? this.env.t('notes.pageLink.broken') : text;
  }

  update(node: PMNode): boolean {
    if (node.type !== this.node.type) return false;
    this.node = node;
    this.render();
    return true;
  }

  ignoreMutation(): boolean {
    return true;
  }

  stopEvent(e: Event): boolean {
    return e.type === 'click';
  }

  destroy(): void {
    this.off?.();
  }
}

export interface ViewOptions {
  env: EditorEnv;
  live?: LiveTitles | null;
  onOpenPage?: ((pageId: string) => void) | null;
}

export function pageNodeViews(o: ViewOptions): Record<string, NodeViewConstructor> {
  return {
    image: (node, view, getPos) => new ImageView(node, view, getPos, o.env),
    attachment: (node, view) => new AttachmentView(node, view, o.env),
    pageLink: (node, view) => new PageLinkView(node, view, o.env, o.live ?? null, o.onOpenPage ?? null),
  };
}
