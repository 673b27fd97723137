// Files the user picks, pastes or drops, and pasted HTML from other programs.
import { Slice } from 'prosemirror-model';
import { NodeSelection } from 'prosemirror-state';
import type { EditorView } from 'prosemirror-view';
import { MAX_FILE_BYTES, displaySize, formatBytes, preparePicture, runsScript, sniffImage, typeByName } from './files';
import { docFromJson } from './layout';
import { getEditorSchema } from './schema';

/** What the file helpers need of the application controller. */
export interface FilesController {
  storeBlob(bytes: Uint8Array, mime: string): Promise<string | null | undefined>;
  /** A fresh object URL of a stored blob, once pending writes are done. */
  fileUrl(blobId: string, mime: string): Promise<string | null>;
  pasteHtml(html: string): Promise<{ content: unknown; warnings?: unknown[] } | null | undefined>;
  /** Shows a message (the controller's error toast). */
  notify(text: string): void;
  t(key: string, params?: Record<string, string | number>): string;
  locale?: string;
}

export interface FileEditor {
  view: EditorView;
  readonly isDestroyed: boolean;
}

export type FileNode =
  | { kind: 'image'; blob: string; alt: string; width: number; height: number; downscaled: boolean; name: string }
  | { kind: 'attachment'; blob: string; name: string; size: number }
  | { kind: 'tooLarge'; name: string };

/** The marker the editor puts on HTML it copies, so its own paste handles it. */
export const COPY_MARKER = 'data-pm-slice';

const withoutExtension = (name: string) => name.replace(/\.[^./\\]*$/, '');

export async function fileToNode(controller: FilesController, file: File, asFile = false): Promise<FileNode | null> {
  if (file.size > MAX_FILE_BYTES) return { kind: 'tooLarge', name: file.name };
  const bytes = new Uint8Array(await file.arrayBuffer());
  const type = sniffImage(bytes);
  if (type && !asFile) {
    const prepared = await preparePicture(bytes, type);
    if (prepared) {
      const blob = await controller.storeBlob(prepared.bytes, type);
      if (!blob) return null;
      const size = displaySize(prepared.width, prepared.height);
      return { kind: 'image', blob, alt: withoutExtension(file.name), ...size, downscaled: prepared.downscaled, name: file.name };
    }
  }
  const blob = await controller.storeBlob(bytes, typeByName(file.name));
  if (!blob) return null;
  return { kind: 'attachment', blob, name: file.name || controller.t('notes.attachment.unnamed'), size: bytes.length };
}

export async function insertFiles(controller: FilesController, editor: FileEditor, files: File[], options: { pos?: number; asFile?: boolean } = {}): Promise<void> {
  const sel = editor.view.state.selection;
  let pos = options.pos ?? (sel instanceof NodeSelection ? sel.to : undefined);
  for (const file of files) {
    let node: FileNode | null;
    try {
      node = await fileToNode(controller, file, options.asFile);
    } catch (e) {
      controller.notify(e instanceof Error ? e.message : String(e));
      continue;
    }
    if (!node || editor.isDestroyed) continue;
    if (node.kind === 'tooLarge') {
      controller.notify(controller.t('notes.file.tooLarge', { name: node.name, max: formatBytes(MAX_FILE_BYTES, controller.locale) }));
      continue;
    }
    const schema = getEditorSchema();
    const pm = node.kind === 'image'
      ? schema.nodes.image.create({ blob: node.blob, alt: node.alt, width: node.width, height: node.height })
      : schema.nodes.attachment.create({ blob: node.blob, name: node.name, size: node.size });
    const { state } = editor.view;
    let tr = state.tr;
    if (pos !== undefined) {
      const at = Math.min(pos, state.doc.content.size);
      tr = tr.insert(at, pm);
      // The next file goes after this one, so files keep their order.
      pos = Math.min(tr.mapping.map(at, 1), tr.doc.content.size);
    } else tr = tr.replaceSelectionWith(pm);
    editor.view.dispatch(tr.scrollIntoView());
    editor.view.focus();
    if (node.kind === 'image' && node.downscaled) controller.notify(controller.t('notes.image.downscaled', { name: node.name }));
  }
}

/** Asks the user for files through a hidden file input. */
export function pickFiles(accept: string, multiple = true, doc: Document = document): Promise<File[]> {
  return new Promise((resolve) => {
    const input = doc.createElement('input');
    input.type = 'file';
    input.accept = accept;
    input.multiple = multiple;
    input.hidden = true;
    input.dataset.testid = 'notes-file-input';
    const done = (files: File[]) => {
      input.remove();
      resolve(files);
    };
    input.addEventListener('change', () => done(Array.from(input.files ?? [])));
    input.addEventListener('cancel', () => done([]));
    doc.body.appendChild(input);
    input.click();
  });
}

const REVOKE_MS = 60_000;

export async function attachmentAction(controller: FilesController, action: 'open' | 'download', file: { blob: string | null; name: string }, win: Window = window): Promise<void> {
  const type = typeByName(file.name);
  const url = file.blob ? await controller.fileUrl(file.blob, type) : null;
  if (!url) {
    controller.notify(controller.t('notes.attachment.missing', { name: file.name }));
    return;
  }
  // Files that can run script are never opened in the page's origin.
  if (action === 'open' && !runsScript(type)) win.open(url, '_blank', 'noopener');
  else {
    const a = win.document.createElement('a');
    a.href = url;
    a.download = file.name || 'file';
    a.rel = 'noopener';
    win.document.body.appendChild(a);
    a.click();
    a.remove();
  }
  setTimeout(() => URL.revokeObjectURL(url), REVOKE_MS);
}

export function isForeignHtml(html: string): boolean {
  return html.trim().length > 0 && !html.includes(COPY_MARKER);
}

export async function pasteForeignHtml(controller: FilesController, editor: FileEditor, html: string, text: string): Promise<void> {
  const docBefore = editor.view.state.doc;
  const selBefore = editor.view.state.selection;
  const reply = await controller.pasteHtml(html);
  if (editor.isDestroyed) return;
  const { state } = editor.view;
  const range = state.doc === docBefore ? selBefore : state.selection;
  let slice: Slice | null = null;
  try {
    const content = reply?.content as { content?: unknown[] } | undefined;
    if (content && Array.isArray(content.content) && content.content.length) {
      const doc = docFromJson(getEditorSchema(), content);
      slice = Slice.maxOpen(doc.content);
    }
  } catch {
    slice = null;
  }
  let tr = state.tr;
  if (slice && slice.size) {
    try {
      tr = tr.replaceRange(range.from, range.to, slice);
    } catch {
      slice = null;
    }
  }
  if (!slice || !slice.size) {
    if (reply) console.warn('Velkora Notes: pasted content does not fit the page');
    if (!text) return;
    tr = state.tr.insertText(text, range.from, range.to);
  }
  tr.setMeta('paste', true).setMeta('uiEvent', 'paste').scrollIntoView();
  editor.view.dispatch(tr);
  editor.view.focus();
}

/** Where dropped files go: after the top-level block under the point, or at the point between blocks. */
export function dropPosition(view: EditorView, coords: { left: number; top: number }): number | null {
  const at = view.posAtCoords(coords);
  if (!at) return null;
  const $pos = view.state.doc.resolve(at.pos);
  return $pos.depth === 0 ? at.pos : $pos.after(1);
}

