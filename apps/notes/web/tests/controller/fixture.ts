// The controller over the real notes core and document engine of the wasm
// build, the page editor's mirror, a memory store and a test clock.
import { existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import type * as Mavo from '../../../../../libs/mavo-js/js/index';
import { WasmNotesBackend } from '../../src/bridge/wasm';
import type { ConvertModule } from '../../src/bridge/converter';
import { NotesController, type EditorJson, type EditorKit } from '../../src/controller';
import { MemoryNotesStore } from '../../src/store/memory';
import { Persister } from '../../src/store/persister';

const WASM = resolve(import.meta.dirname, '../../../../..', process.env.VELKORA_WASM_BUILD ?? 'build/wasm');
const CORE = resolve(WASM, 'notes-core-wasm');
const CONVERT = resolve(WASM, 'notes-convert-module');
export const built = existsSync(resolve(CORE, 'notes_core.mjs')) && existsSync(resolve(WASM, 'mavo-js/index.mjs'));

// Under jsdom the test server resolves ids from its own root.
const moduleUrl = (path: string) => (typeof window === 'undefined' ? pathToFileURL(path).href : '/@fs' + path);

let engine: typeof Mavo | null = null;
export async function mavo(): Promise<typeof Mavo> {
  if (!engine) {
    const m = (await import(/* @vite-ignore */ moduleUrl(resolve(WASM, 'mavo-js/index.mjs')))) as typeof Mavo;
    await m.init({ wasmBinary: readFileSync(resolve(WASM, 'mavo-js/mavo-js.wasm')) } as never);
    engine = m;
  }
  return engine;
}

export async function notesCore(): Promise<Record<string, unknown>> {
  const { default: create } = await import(/* @vite-ignore */ moduleUrl(resolve(CORE, 'notes_core.mjs')));
  return create({ wasmBinary: readFileSync(resolve(CORE, 'notes_core.wasm')) });
}

export async function convertModule(): Promise<ConvertModule> {
  const { default: create } = await import(/* @vite-ignore */ moduleUrl(resolve(CONVERT, 'notes_convert.mjs')));
  return create({ wasmBinary: readFileSync(resolve(CONVERT, 'notes_convert.wasm')) });
}

type M = typeof Mavo;

/** Editor JSON from the element maps; text runs without marks. */
export function readJson(m: M, map: Mavo.MavoMap): EditorJson {
  const out: EditorJson = { type: String(map.get('nodeName') ?? '') };
  const attrs = map.get('attributes');
  if (m.isContainer(attrs)) {
    const a = (attrs as Mavo.MavoMap).toJSON() as Record<string, unknown>;
    if (Object.keys(a).length) out.attrs = a;
  }
  const children = map.get('children');
  if (m.isContainer(children)) {
    const list = children as Mavo.MavoList;
    const content: EditorJson[] = [];
    for (let i = 0; i < list.length; i++) {
      const c = list.get(i);
      if (!m.isContainer(c)) continue;
      if (c.kind() === 'Text') {
        const t = (c as Mavo.MavoText).toString();
        if (t) content.push({ type: 'text', text: t });
      } else if (c.kind() === 'Map') content.push(readJson(m, c as Mavo.MavoMap));
    }
    if (content.length) out.content = content;
  }
  return out;
}

/** The page editor's own mirror and binding over the engine loaded here. */
export async function editorKit(): Promise<EditorKit> {
  const m = await mavo();
  const editor = await import('../../src/editor');
  editor.setMavoApi(m as never);
  return editor.editorKit as unknown as EditorKit;
}

/** Appends a block to a replica's page and commits, as the editor binding would. */
export async function appendBlock(doc: Mavo.MavoDoc, nodeName: string, opts: { attrs?: Record<string, Mavo.Value>; text?: string } = {}): Promise<void> {
  const m = await mavo();
  const block = (doc.getMap('doc').get('children') as Mavo.MavoList).pushContainer(new m.MavoMap());
  block.set('nodeName', nodeName);
  const attrs = block.setContainer('attributes', new m.MavoMap());
  for (const [k, v] of Object.entries(opts.attrs ?? {})) attrs.set(k, v);
  const children = block.setContainer('children', new m.MavoList());
  if (opts.text) children.pushContainer(new m.MavoText()).insert(0, opts.text);
  doc.commit();
}

/** All the texts of an editor JSON document, in order. */
export function texts(json: EditorJson | undefined): string[] {
  if (!json) return [];
  if (json.type === 'text') return [json.text ?? ''];
  return (json.content ?? []).flatMap(texts);
}

export interface Rig {
  ctl: NotesController;
  backend: WasmNotesBackend;
  store: MemoryNotesStore;
  persister: Persister;
  clock: { t: number };
  core: Record<string, unknown>;
  requests: Record<string, unknown>[];
}

/** A controller over a fresh notes core; a given store carries what an earlier page stored. */
export async function rig(opts: { store?: MemoryNotesStore; seed?: (store: MemoryNotesStore) => Promise<void>; t?: number } = {}): Promise<Rig> {
  const core = await notesCore();
  const backend = new WasmNotesBackend(core, convertModule);
  const requests: Record<string, unknown>[] = [];
  const dispatch = backend.dispatch.bind(backend);
  backend.dispatch = (r) => {
    requests.push(r);
    return dispatch(r);
  };
  const store = opts.store ?? new MemoryNotesStore();
  if (opts.seed) await opts.seed(store);
  const clock = { t: opts.t ?? 1_700_000_000_000 };
  const persister = new Persister(store);
  const ctl = new NotesController(backend, store, () => clock.t, persister, {
    editor: await editorKit(),
    location: { origin: 'http://127.0.0.1:5173', pathname: '/' },
    storageManager: null,
    random: () => 0.123456789,
  });
  return { ctl, backend, store, persister, clock, core, requests };
}
