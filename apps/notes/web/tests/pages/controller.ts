// A test-only page: the controller benchmark over the page's own modules and IndexedDB.
import { initEngine, loadNotesCore } from '../../src/engine';
import { WasmNotesBackend } from '../../src/bridge/wasm';
import { editorKit, mavoApi } from '../../src/editor';
import type { EditorKit } from '../../src/controller';
import { IndexedDbNotesStore } from '../../src/store/indexeddb';
import { controllerBench } from './controllerBench';

const w = window as unknown as Record<string, unknown>;
w.__controllerBench = async (pages: number, reps: number, startRuns: number) => {
  const store = new IndexedDbNotesStore();
  await store.clearAll();
  return controllerBench({
    // Each back end a notes core of its own, as each page load has.
    backend: async () => new WasmNotesBackend((await loadNotesCore()).module!),
    store,
    kit: editorKit as unknown as EditorKit,
    engine: mavoApi() as never,
    pages,
    reps,
    startRuns,
  });
};
void initEngine().then(() => (document.body.dataset.ready = 'true'));
