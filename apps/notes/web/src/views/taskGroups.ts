import type { OpenNotebook, TaskEntry, TreeNode } from '../controller';

export interface TaskGroup {
  notebook: string;
  notebookName: string;
  section: string;
  sectionTitle: string;
  sectionColor: string | null;
  pages: { docId: string; title: string; tasks: TaskEntry[] }[];
}

/** The page node of a document and the section holding it. */
function placeOf(tree: readonly TreeNode[], doc: string, section: TreeNode | null = null): { page: TreeNode; section: TreeNode | null } | null {
  for (const n of tree) {
    const here = n.kind === 'section' ? n : section;
    if (n.kind === 'page' && n.pageDoc === doc) return { page: n, section: here };
    const below = placeOf(n.children ?? [], doc, here);
    if (below) return below;
  }
  return null;
}

export function taskShown(task: TaskEntry, filter: string, tag: string | null): boolean {
  if (filter === 'open' && task.checked) return false;
  if (filter === 'done' && !task.checked) return false;
  return !tag || (task.tags ?? []).includes(tag);
}

/** Tasks by notebook and section in the order of their first task; pages likewise within a group. */
export function groupTasks(tasks: readonly TaskEntry[], notebooks: readonly OpenNotebook[], filter: string, tag: string | null): { groups: TaskGroup[]; count: number } {
  const groups: TaskGroup[] = [];
  const byKey = new Map<string, TaskGroup>();
  let count = 0;
  for (const task of tasks) {
    if (!taskShown(task, filter, tag)) continue;
    count++;
    const nb = notebooks.find((n) => n.summary.id === task.notebookId);
    const place = nb ? placeOf(nb.tree, task.docId) : null;
    const sectionId = place?.section?.id ?? '';
    const key = `${task.notebookId}\u0000${sectionId}`;
    let group = byKey.get(key);
    if (!group) {
      group = { notebook: task.notebookId, notebookName: nb?.summary.info.name ?? '', section: sectionId, sectionTitle: place?.section?.title ?? '', sectionColor: place?.section?.color ?? null, pages: [] };
      byKey.set(key, group);
      groups.push(group);
    }
    let page = group.pages.find((p) => p.docId === task.docId);
    if (!page) group.pages.push((page = { docId: task.docId, title: place ? place.page.title : task.pageTitle, tasks: [] }));
    page.tasks.push(task);
  }
  return { groups, count };
}

/** Every tag on any task, in order of first appearance. */
export function taskTagIds(tasks: readonly TaskEntry[]): string[] {
  const seen = new Set<string>();
  for (const t of tasks) for (const id of t.tags ?? []) seen.add(id);
  return [...seen];
}
