import type { DialogController, DialogNotebook, DialogState } from '../notes';
import { allPages, sections, type ControllerState, type NotesController } from '../controller';

/** The dialog host's view of the controller, rebuilt only when its inputs change. */
export function dialogController(ctl: NotesController): DialogController {
  let seen: ControllerState | null = null;
  let cached: DialogState | null = null;
  return {
    subscribe: ctl.subscribe,
    dialogState() {
      const s = ctl.getState();
      if (cached && seen && seen.notebooks === s.notebooks && seen.settings === s.settings && seen.storage === s.storage) return cached;
      seen = s;
      const notebooks: DialogNotebook[] = s.notebooks.map((n) => ({
        id: n.summary.id,
        name: n.summary.info.name,
        pages: allPages(n.tree).map((p) => ({ node: p.id, doc: p.pageDoc ?? '', title: p.title })),
        sections: sections(n.tree).map((sec) => ({ node: sec.id, title: sec.title, color: sec.color ?? null, pageCount: sec.children.filter((c) => c.kind === 'page').length })),
      }));
      cached = { notebooks, settings: { theme: s.settings.theme, pageWidth: s.settings.pageWidth }, storage: s.storage === 'persisted' ? 'persisted' : 'notPersisted' };
      return cached;
    },
    move: (page, section, index) => ctl.move(page, section, index),
    movePageToNotebook: (page, notebook, section) => ctl.movePageToNotebook(page, notebook, section),
    updateSettings: (patch) => ctl.updateSettings(patch),
  };
}
