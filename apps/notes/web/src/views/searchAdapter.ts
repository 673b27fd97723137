import type { NotesController, TreeNode } from '../controller';
import type { HitPlace, SearchController, SearchHit } from '../notes/SearchBox';

function ancestorsOf(tree: readonly TreeNode[], doc: string): TreeNode[] | null {
  for (const n of tree) {
    if (n.kind === 'page' && n.pageDoc === doc) return [];
    const below = ancestorsOf(n.children ?? [], doc);
    if (below) return [n, ...below];
  }
  return null;
}

/** The search box's view of the controller. */
export function searchController(ctl: NotesController): SearchController {
  return {
    search: (query, notebook, limit) => ctl.search(query, notebook, limit),
    openHit: (hit, query) => ctl.openHit(hit, query),
    currentNotebook: ctl.getState().notebook,
    locate(hit: SearchHit): HitPlace | null {
      const nb = ctl.getState().notebooks.find((n) => n.summary.id === hit.notebookId);
      const path = nb && ancestorsOf(nb.tree, hit.docId);
      if (!nb || !path) return null;
      return { notebook: nb.summary.info.name, ancestors: path.map((n) => ({ title: n.title, kind: n.kind })) };
    },
  };
}
