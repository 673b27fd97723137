import * as engine from 'virtual:velkora-engine';

export const engineBuilt = engine.available;

/** Instantiates the document engine's module when this build carries it. */
export async function initEngine(): Promise<void> {
  await engine.module?.init?.(engine.locateFile ? { locateFile: engine.locateFile } : {});
}

/** The document engine's script API once `initEngine` ran; null without the engine. */
export function engineApi<T = Record<string, unknown>>(): T | null {
  const m = engine.module as unknown as (T & { VersionVector?: unknown }) | null;
  return m && typeof m.VersionVector === 'function' ? m : null;
}

export interface NotesCore {
  /** False while the notes core is not part of this build. */
  available: boolean;
  module: Record<string, unknown> | null;
}

/** Loads the notes core's glue on demand and instantiates its module. */
export async function loadNotesCore(): Promise<NotesCore> {
  const core = await import('virtual:velkora-notes-core');
  const m = core.module as { default?: unknown; init?: unknown } | null;
  if (!core.available || !m) return { available: false, module: null };
  const options = core.locateFile ? { locateFile: core.locateFile } : {};
  if (typeof m.init === 'function') await (m.init as (o: unknown) => Promise<unknown>)(options);
  else if (typeof m.default === 'function') return { available: true, module: (await (m.default as (o: unknown) => Promise<Record<string, unknown>>)(options)) ?? m };
  return { available: true, module: m as Record<string, unknown> };
}
