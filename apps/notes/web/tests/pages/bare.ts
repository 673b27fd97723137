// The navigation benchmark's baseline: a bare page that instantiates the
// page's WebAssembly modules and nothing else.
import * as engine from 'virtual:velkora-engine';
import * as core from 'virtual:velkora-notes-core';

const options = (locateFile?: (p: string) => string) => (locateFile ? { locateFile } : {});
const m = core.module as { init?: (o: unknown) => Promise<unknown>; default?: (o: unknown) => Promise<unknown> } | null;
await Promise.all([
  engine.module?.init?.(options(engine.locateFile)),
  m?.init ? m.init(options(core.locateFile)) : m?.default?.(options(core.locateFile)),
]);
document.body.dataset.ready = 'true';
