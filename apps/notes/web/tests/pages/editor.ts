// A test-only page: the page editor over a mirror of the in-page notes core,
// and a bare editor on the same schema beside it, for the editor's benchmark
// and browser tests.
import * as engine from 'virtual:velkora-engine';
import * as core from 'virtual:velkora-notes-core';
import { EditorState } from 'prosemirror-state';
import { EditorView } from 'prosemirror-view';
import { keymap } from 'prosemirror-keymap';
import { baseKeymap } from 'prosemirror-commands';
import {
  editorSchema, setFindQuery, mavoBinding, notesKeys, pageEditorExtensions, PageEditor, PageMirror, writeContent, defaultEnv, LiveTitles, type MirrorHost,
} from '../../src/editor';
import '../../src/editor/content.css';

type Core = { dispatch(req: string): string; export_updates(doc: string, vv: Uint8Array): Uint8Array; import_updates(doc: string, b: Uint8Array): string; page_genesis(): Uint8Array };
const options = (locateFile?: (p: string) => string) => (locateFile ? { locateFile } : {});
const m = core.module as { init?: (o: unknown) => Promise<unknown>; default?: (o: unknown) => Promise<unknown> } | null;
const [, made] = await Promise.all([
  engine.module?.init?.(options(engine.locateFile)),
  m?.init ? m.init(options(core.locateFile)) : m?.default?.(options(core.locateFile)),
]);
const notes = ((made && typeof made === 'object' ? made : m) as unknown) as Core;

const ask = (req: object) => {
  const v = JSON.parse(notes.dispatch(JSON.stringify(req)));
  if (!v.ok) throw new Error(JSON.stringify(v.err));
  return v.ok;
};

/** A page of n paragraphs with every kind of block among them. */
function generated(n: number) {
  const words = 'the quick brown fox jumps over a lazy dog while notes keep every word safe'.split(' ');
  const content: unknown[] = [];
  for (let i = 0; i < n; i++) {
    const text = Array.from({ length: 8 }, (_, k) => words[(i * 7 + k) % words.length]).join(' ') + ` ${i}`;
    const p = { type: 'paragraph', content: [{ type: 'text', text: text.slice(0, 20) }, { type: 'text', text: text.slice(20), marks: i % 5 === 0 ? [{ type: 'bold' }] : [] }] };
    switch (i % 50) {
      case 10: content.push({ type: 'heading', attrs: { level: 2 }, content: [{ type: 'text', text }] }); break;
      case 20: content.push({ type: 'bulletList', content: [{ type: 'listItem', content: [p] }] }); break;
      case 30: content.push({ type: 'taskList', content: [{ type: 'taskItem', attrs: { checked: i % 100 === 30 }, content: [p] }] }); break;
      case 40: content.push({ type: 'table', content: [{ type: 'tableRow', content: [{ type: 'tableCell', content: [p] }, { type: 'tableCell', content: [{ type: 'paragraph' }] }] }] }); break;
      case 45: content.push({ type: 'paragraph', attrs: { tags: ['todo'], checked: false }, content: [{ type: 'text', text }] }); break;
      default: content.push(p);
    }
  }
  return { type: 'doc', content };
}

let imports: { resolve: number; start: number }[] = [];
let exportMs = 0;
const host: MirrorHost = {
  genesis: notes.page_genesis(),
  exportUpdates: async (doc, vv) => {
    const start = performance.now();
    const bytes = notes.export_updates(doc, vv);
    exportMs = performance.now() - start;
    return bytes;
  },
  importUpdates: async (doc, bytes) => {
    const start = performance.now();
    const v = JSON.parse(notes.import_updates(doc, bytes));
    if (v.err) throw new Error(v.err.message);
    imports.push({ start, resolve: performance.now() });
  },
};

let section: string | null = null;
async function makePage(json: unknown): Promise<string> {
  if (!section) {
    ask({ type: 'createNotebook', name: 'Bench', id: 'nb', now: 1 });
    section = ask({ type: 'createSection', notebook: 'nb', title: 'S', now: 2 }).id as string;
  }
  const docId = ask({ type: 'createPage', notebook: 'nb', parent: section, title: 'P', now: 3 }).page.docId as string;
  const mirror = await PageMirror.open(ask({ type: 'openPage', docId }).page, host);
  writeContent(mirror.doc, json);
  mirror.doc.commit('notes:editor');
  await mirror.settle();
  mirror.dispose();
  return docId;
}

const TEXTS: Record<string, string> = {
  'notes.attachment.open': 'Open', 'notes.attachment.download': 'Download', 'notes.attachment.unnamed': 'File', 'notes.untitled': 'Untitled page',
  'notes.pageLink.broken': 'The linked page was deleted', 'notes.image.missing': 'picture not stored in this browser', 'notes.dragBlock': 'Drag to move this block',
  'notes.tag.todo': 'To Do', 'notes.tag.important': 'Important', 'notes.tag.question': 'Question',
};
const place = document.getElementById('place')!;
let current: { destroy(): void; dom: HTMLElement } | null = null;
let lastView: EditorView | null = null;
let currentDoc = '';
let pulling: Promise<void> | null = null;
const painted = () => new Promise<void>((r) => requestAnimationFrame(() => { const ch = new MessageChannel(); ch.port1.onmessage = () => r(); ch.port2.postMessage(0); }));

// Per key: keydown time stamp to the frame after the change.
let paints: number[] = [];
let keyTimes: number[] = [];
function watchKeys(dom: HTMLElement) {
  dom.addEventListener('keydown', (e) => {
    const t0 = e.timeStamp;
    keyTimes.push(t0);
    requestAnimationFrame(() => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => paints.push(performance.now() - t0);
      ch.port2.postMessage(0);
    });
  }, true);
}

const api = {
  generated,
  makePage,
  async openBare(json: unknown): Promise<number> {
    current?.destroy();
    place.textContent = '';
    const t = performance.now();
    const view = new EditorView(place, { state: EditorState.create({ doc: editorSchema.nodeFromJSON(json), plugins: [keymap(baseKeymap)] }) });
    view.dom.classList.add('notes-content');
    await painted();
    const ms = performance.now() - t;
    current = { destroy: () => view.destroy(), dom: view.dom };
    watchKeys(view.dom);
    view.focus();
    return ms;
  },
  /** The time to first paint, and its split: the host's export, the replica's import, the binding's read, the view. */
  async openEditor(docId: string, shipDelay: number): Promise<{ open: number; exportMs: number; importMs: number; bindingMs: number; viewMs: number }> {
    current?.destroy();
    place.textContent = '';
    const t = performance.now();
    const mirror = await PageMirror.open(ask({ type: 'openPage', docId }).page, host);
    mirror.shipDelay = shipDelay;
    const mirrorMs = performance.now() - t;
    const binding = mavoBinding(mirror);
    const bound = performance.now();
    const env = { ...defaultEnv, t: (k: string) => TEXTS[k] ?? k, pageTitle: (id: string) => (id === 'gone' ? null : 'Trip plans'), tagLabel: (id: string) => TEXTS['notes.tag.' + id] ?? id };
    const ext = pageEditorExtensions({ env, live: new LiveTitles() });
    const editor = new PageEditor(place, { doc: binding.doc, plugins: [...ext.plugins, ...binding.plugins, ...notesKeys({ env })], nodeViews: ext.nodeViews });
    editor.view.dom.classList.add('notes-content');
    lastView = editor.view;
    const viewed = performance.now();
    await painted();
    const open = performance.now() - t;
    const detach = mirror.ime.attach(editor.view.dom, () => editor.view.composing);
    current = { destroy: () => { detach(); editor.destroy(); mirror.dispose(); }, dom: editor.view.dom };
    currentDoc = docId;
    watchKeys(editor.view.dom);
    editor.focus();
    (window as unknown as Record<string, unknown>).__mirror = mirror;
    return { open, exportMs, importMs: mirrorMs - exportMs, bindingMs: bound - t - mirrorMs, viewMs: viewed - bound };
  },
  /** The page editor with its find bar's plug-in, on a page of the given JSON. */
  async openPage(json: unknown, dark = false): Promise<void> {
    if (dark) document.documentElement.dataset.theme = 'dark';
    else delete document.documentElement.dataset.theme;
    const docId = await makePage(json);
    await api.openEditor(docId, 40);
  },
  find(query: string): number {
    return lastView ? setFindQuery(lastView, query).matches.length : -1;
  },
  /** Another device's edit of the open page reaches the host: appended to the first paragraph. */
  async remoteEdit(text: string): Promise<void> {
    // Another device: a peer id of its own.
    const page = ask({ type: 'openPage', docId: currentDoc }).page;
    const other = await PageMirror.open({ ...page, mirrorPeer: String(BigInt(page.mirrorPeer) + 1n) }, host);
    const para = (other.doc.getMap('doc').get('children') as { get(i: number): unknown }).get(0) as { get(k: string): unknown };
    const run = (para.get('children') as { get(i: number): unknown }).get(0) as { insert(p: number, t: string): void; length: number };
    run.insert(run.length, text);
    other.doc.commit('test');
    await other.settle();
    other.dispose();
  },
  async startPull(): Promise<number> {
    const mirror = (window as unknown as Record<string, unknown>).__mirror as PageMirror;
    pulling = mirror.pull();
    await new Promise((r) => setTimeout(r, 20));
    return mirror.ime.pending;
  },
  async pulled(): Promise<string> {
    await pulling;
    return lastView?.state.doc.textContent ?? '';
  },
  text: () => lastView?.state.doc.textContent ?? '',
  reset() {
    paints = [];
    keyTimes = [];
    imports = [];
  },
  /** Per key: its time stamp to the resolved import of the ship that carried it. */
  shipped(): number[] {
    const out: number[] = [];
    for (const k of keyTimes) {
      const imp = imports.find((i) => i.start >= k);
      if (imp) out.push(imp.resolve - k);
    }
    return out;
  },
  paints: () => paints.slice(),
  heap: () => (performance as unknown as { memory?: { usedJSHeapSize: number } }).memory?.usedJSHeapSize ?? 0,
  async settle() {
    await ((window as unknown as Record<string, unknown>).__mirror as PageMirror | undefined)?.settle();
  },
};
(window as unknown as Record<string, unknown>).__editor = api;
document.body.dataset.ready = 'true';
