// @vitest-environment jsdom
// The notes engine itself reads back what the editor wrote into its replica.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { describe, expect, it } from 'vitest';
import { rng } from './engine';
import { randomEdit } from './page';
import { rich } from './fixtures';
import { editorSchema as schema } from '../../src/editor/schema';
import { hostJson, type JsonNode } from '../../src/editor/layout';
import { mavoBinding } from '../../src/editor/binding';
import { PageEditor } from '../../src/editor/editor';
import { PageMirror, type MirrorHost } from '../../src/editor/mirror';
import { welcomeContent } from '../../src/shell/welcome';

const dir = resolve(import.meta.dirname, '../../../../..', process.env.VELKORA_WASM_BUILD ?? 'build/wasm', 'notes-core-wasm');
type Core = { dispatch(req: string): string; export_updates(doc: string, vv: Uint8Array): Uint8Array; import_updates(doc: string, b: Uint8Array): string; page_genesis(): Uint8Array };
const { default: create } = await import(pathToFileURL(resolve(dir, 'notes_core.mjs')).href);
const core = (await create({ wasmBinary: readFileSync(resolve(dir, 'notes_core.wasm')) })) as Core;

function ask(req: object): Record<string, any> {
  const v = JSON.parse(core.dispatch(JSON.stringify(req)));
  if (!v.ok) throw new Error(JSON.stringify(v.err));
  return v.ok;
}

const host: MirrorHost = {
  genesis: core.page_genesis(),
  exportUpdates: async (doc, vv) => core.export_updates(doc, vv),
  importUpdates: async (doc, bytes) => {
    const v = JSON.parse(core.import_updates(doc, bytes));
    if (v.err) throw new Error(v.err.message);
  },
};

/** Adjacent text nodes with the same marks as one, the way the editor holds them. */
function joinRuns(j: JsonNode): JsonNode {
  if (!j.content) return j;
  const content: JsonNode[] = [];
  for (const c of j.content.map(joinRuns)) {
    const last = content[content.length - 1];
    if (last && last.type === 'text' && c.type === 'text' && JSON.stringify(last.marks ?? []) === JSON.stringify(c.marks ?? [])) last.text += c.text!;
    else content.push({ ...c });
  }
  return { ...j, content };
}

describe('the host reading the editor\u2019s replica', () => {
  ask({ type: 'createNotebook', name: 'W', id: 'nb', now: 1 });
  const section = ask({ type: 'createSection', notebook: 'nb', title: 'S', now: 2 }).id;

  it('previews exactly the editor\u2019s JSON after scripted and random edits', async () => {
    const docId = ask({ type: 'createPage', notebook: 'nb', parent: section, title: 'P', now: 3 }).page.docId;
    const mirror = await PageMirror.open(ask({ type: 'openPage', docId }).page, host);
    const binding = mavoBinding(mirror);
    const editor = new PageEditor(document.createElement('div'), { doc: binding.doc, plugins: binding.plugins });
    editor.view.dispatch(editor.state.tr.replaceWith(0, editor.state.doc.content.size, rich().content));
    const rand = rng(5);
    for (let round = 0; round < 6; round++) {
      for (let i = 0; i < 25; i++) randomEdit(editor.view, rand);
      await mirror.settle();
      const version = ask({ type: 'openPage', docId }).page.version;
      const pm = ask({ type: 'checkoutPreview', docId, frontiers: version }).preview.pm as JsonNode;
      expect(joinRuns(pm)).toEqual(hostJson(editor.state.doc));
      schema.nodeFromJSON(pm).check();
    }
    editor.destroy();
    mirror.dispose();
  }, 30_000);

  it('loads the welcome content into the schema', () => {
    schema.nodeFromJSON(welcomeContent()).check();
  });
});
