// The controller over the real notes core and document engine of the wasm
// build, a memory store, a test clock and a small page mirror of its own.
import { existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import type * as Mavo from '../../../../../libs/mavo-js/js/index';
import { WasmNotesBackend } from '../../src/bridge/wasm';
import type { ConvertModule } from '../../src/bridge/converter';
import { NotesController, type EditorJson, type EditorKit, type MirrorHost, type OpenedPage, type PageMirror } from '../../src/controller';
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

// ---- a page mirror for tests: ships on a timer, pulls from the version ----

type M = typeof Mavo;

class TestMirror implements PageMirror {
  readonly doc: Mavo.MavoDoc;
  shipDelay = 40;
  onLocalUpdate: (() => void) | null = null;
  private outbox: Uint8Array[] = [];
  private timer: ReturnType<typeof setTimeout> | undefined;
  private shipping: Promise<void> = Promise.resolve();
  private disposed = false;
  private readonly off: () => void;
  constructor(
    private readonly m: M,
    readonly page: OpenedPage,
    bytes: Uint8Array,
    private readonly host: MirrorHost,
  ) {
    this.doc = new m.MavoDoc();
    this.doc.setPeerId(String(page.mirrorPeer));
    this.doc.setRecordTimestamp(true);
    this.doc.setChangeMergeInterval(page.mergeIntervalSecs);
    if (bytes.length) this.doc.import(bytes);
    if (this.doc.getMap('doc').size === 0) {
      this.doc.import(host.genesis);
      this.ship(host.genesis);
    }
    this.off = this.doc.subscribeLocalUpdates((u) => {
      this.ship(u);
      this.onLocalUpdate?.();
    });
  }
  get docId() {
    return this.page.docId;
  }
  private ship(bytes: Uint8Array) {
    this.outbox.push(bytes);
    this.timer ??= setTimeout(() => this.drain(), this.shipDelay);
  }
  private drain() {
    clearTimeout(this.timer);
    this.timer = undefined;
    const list = this.outbox.splice(0);
    for (const b of list) this.shipping = this.shipping.then(() => this.host.importUpdates(this.docId, b));
  }
  async settle() {
    do {
      this.drain();
      await this.shipping;
    } while (this.outbox.length);
  }
  async pull() {
    if (this.disposed) return;
    const bytes = await this.host.exportUpdates(this.docId, this.doc.oplogVersion().encode());
    if (!this.disposed && bytes.length) this.doc.import(bytes);
  }
  dispose() {
    this.drain();
    this.disposed = true;
    this.off();
  }
}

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

function writeJson(m: M, map: Mavo.MavoMap, node: EditorJson): void {
  map.set('nodeName', node.type);
  const attrs = map.setContainer('attributes', new m.MavoMap());
  for (const [k, v] of Object.entries(node.attrs ?? {})) if (v !== null && v !== undefined) attrs.set(k, v as Mavo.Value);
  const list = map.setContainer('children', new m.MavoList());
  for (const c of node.content ?? []) {
    if (c.type === 'text') list.pushContainer(new m.MavoText()).insert(0, c.text ?? '');
    else writeJson(m, list.pushContainer(new m.MavoMap()), c);
  }
}

export async function testKit(): Promise<EditorKit> {
  const m = await mavo();
  return {
    openMirror: async (page, host) => new TestMirror(m, page, await host.exportUpdates(page.docId, new Uint8Array()), host),
    readContent: (doc) => readJson(m, doc.getMap('doc')),
    writeContent: (doc, json) => {
      const root = doc.getMap('doc');
      const old = root.get('children');
      if (m.isContainer(old)) (old as Mavo.MavoList).delete(0, (old as Mavo.MavoList).length);
      writeJson(m, root, json);
    },
    engine: m,
  };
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
    editor: await testKit(),
    location: { origin: 'http://127.0.0.1:5173', pathname: '/' },
    storageManager: null,
    random: () => 0.123456789,
  });
  return { ctl, backend, store, persister, clock, core, requests };
}
