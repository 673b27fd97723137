import { imageBlobs, renderStatic } from '../editor';
import { currentLocale, translate } from '../i18n';
import type { PrintBackend, PrintEntry, PrintSource } from '../notes';
import { findNode, pageList, sectionOf, type NotesController, type TreeNode } from '../controller';
import type { NotesBackend } from '../bridge';
import { createdLabel } from './frameLogic';
import { editorEnv } from './PageView';

/** The page the print view works on: the open page's node in its notebook's tree. */
function currentNode(ctl: NotesController): { tree: TreeNode[]; node: TreeNode } | null {
  const s = ctl.getState();
  const opened = s.opened;
  if (!opened) return null;
  const tree = s.notebooks.find((n) => n.summary.id === opened.notebookId)?.tree ?? [];
  const node = findNode(tree, opened.nodeId);
  return node ? { tree, node } : null;
}

/** The pages to print in the order they are printed: the page, or its section depth first. */
export function pagesToPrint(tree: TreeNode[], node: TreeNode, what: 'page' | 'section'): TreeNode[] {
  const list = what === 'section' ? pageList(sectionOf(tree, node.id)).map((e) => e.node) : [node];
  return list.filter((n) => n.kind === 'page' && n.pageDoc);
}

/** Printing's view of the controller: titles, the rendered pages and the error display. */
export function controllerPrintSource(ctl: NotesController): PrintSource {
  return {
    current() {
      const cur = currentNode(ctl);
      if (!cur) return null;
      const title = cur.node.title || ctl.getState().opened?.title || '';
      return { title, sectionTitle: sectionOf(cur.tree, cur.node.id)?.title ?? '' };
    },
    async entries(what) {
      const cur = currentNode(ctl);
      if (!cur) return [];
      const env = editorEnv(ctl);
      const out: PrintEntry[] = [];
      for (const page of pagesToPrint(cur.tree, cur.node, what)) {
        const json = await ctl.pageContent(page.pageDoc!);
        const pairs = await Promise.all(imageBlobs(json).map(async (id) => [id, (await ctl.blobUrl(id)) ?? ''] as const));
        const html = renderStatic(json, { env, urls: new Map(pairs.filter(([, u]) => u)) }).innerHTML;
        out.push({ title: page.title || translate('notes.untitled'), date: page.created ? createdLabel(page.created, currentLocale()) : '', html });
      }
      return out;
    },
    showError: (message) => ctl.notify(message),
    subscribe: (listener) => ctl.subscribe(listener),
  };
}

/** The back end as printing wants it; only the desktop's offers a PDF without a dialog. */
export function printBackend(backend: NotesBackend): PrintBackend {
  const pdf = (backend as { exportPdf?: (name: string, paper: unknown) => Promise<string | null> }).exportPdf;
  return {
    kind: backend.kind,
    capabilities: { pdf: !!backend.capabilities.pdf },
    print: (paper) => backend.print(paper),
    exportPdf: pdf ? (name, paper) => pdf.call(backend, name, paper) : undefined,
  };
}
