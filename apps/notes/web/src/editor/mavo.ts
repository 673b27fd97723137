// The engine's script API as the editor uses it. Its types are the engine's
// own declarations; the module is the one the page's start-up instantiated.
import * as engine from 'virtual:velkora-engine';
import type * as Mavo from '../../../../../libs/mavo-js/js/index';

export type MavoApi = typeof Mavo;
export type { Mavo };

let override: MavoApi | null = null;

/** The engine module; tests may hand in one they loaded themselves. */
export function mavoApi(): MavoApi {
  const m = override ?? (engine.module as unknown as MavoApi | null);
  if (!m || typeof m.MavoDoc !== 'function') throw new Error('the document engine is not loaded');
  return m;
}

export function setMavoApi(api: MavoApi | null): void {
  override = api;
}
