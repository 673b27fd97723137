import type { TreeNode } from './types';

export const MAX_PAGE_LEVEL = 2;

export const SECTION_PALETTE = [
  '#8E6CC7', '#4B8FDB', '#3FA69A', '#6AAF45', '#D6A01E', '#E07B39',
  '#D9534F', '#C9548F', '#6E7B8B', '#2F6DB5', '#7F9C3A', '#A0522D',
] as const;

export function paletteColor(index: number): string {
  return SECTION_PALETTE[((index % 12) + 12) % 12];
}

export interface PageEntry {
  node: TreeNode;
  level: number;
  /** The section's or the parent page's id. */
  parent: string;
}

export function findNode(tree: readonly TreeNode[], id: string | null | undefined): TreeNode | undefined {
  if (!id) return undefined;
  for (const n of tree) {
    if (n.id === id) return n;
    const hit = findNode(n.children ?? [], id);
    if (hit) return hit;
  }
  return undefined;
}

/** The path of nodes from the root to the node, both ends included; [] when missing. */
export function pathTo(tree: readonly TreeNode[], id: string): TreeNode[] {
  for (const n of tree) {
    if (n.id === id) return [n];
    const rest = pathTo(n.children ?? [], id);
    if (rest.length) return [n, ...rest];
  }
  return [];
}

/** The node itself when it is a section, else the nearest section above it. */
export function sectionOf(tree: readonly TreeNode[], id: string | null | undefined): TreeNode | undefined {
  if (!id) return undefined;
  const path = pathTo(tree, id);
  for (let i = path.length - 1; i >= 0; i--) if (path[i].kind === 'section') return path[i];
  return undefined;
}

/** Every section in depth-first order, through groups but not into sections. */
export function sections(tree: readonly TreeNode[]): TreeNode[] {
  const out: TreeNode[] = [];
  const walk = (list: readonly TreeNode[]) => {
    for (const n of list) {
      if (n.kind === 'section') out.push(n);
      else if (n.kind === 'group') walk(n.children ?? []);
    }
  };
  walk(tree);
  return out;
}

export function pageList(section: TreeNode | undefined): PageEntry[] {
  const out: PageEntry[] = [];
  if (!section) return out;
  const walk = (list: readonly TreeNode[], level: number, parent: string) => {
    for (const n of list) {
      if (n.kind !== 'page') continue;
      out.push({ node: n, level, parent });
      walk(n.children ?? [], level + 1, n.id);
    }
  };
  walk(section.children ?? [], 0, section.id);
  return out;
}

export function subtreeDepth(page: TreeNode): number {
  let d = 0;
  for (const c of page.children ?? []) if (c.kind === 'page') d = Math.max(d, 1 + subtreeDepth(c));
  return d;
}

export function allPages(tree: readonly TreeNode[]): TreeNode[] {
  const out: TreeNode[] = [];
  const walk = (list: readonly TreeNode[]) => {
    for (const n of list) {
      if (n.kind === 'page') out.push(n);
      walk(n.children ?? []);
    }
  };
  walk(tree);
  return out;
}

export function containsNode(node: TreeNode, id: string): boolean {
  return node.id === id || (node.children ?? []).some((c) => containsNode(c, id));
}

/** Where indenting (or outdenting) a page puts it, or null when that is refused. */
export function indentTarget(section: TreeNode, pageId: string, outdent: boolean): { parent: string; index: number } | null {
  const list = pageList(section);
  const at = list.findIndex((e) => e.node.id === pageId);
  if (at < 0) return null;
  const me = list[at];
  if (!outdent) {
    if (me.level + 1 + subtreeDepth(me.node) > MAX_PAGE_LEVEL) return null;
    for (let i = at - 1; i >= 0; i--) {
      const e = list[i];
      if (e.level < me.level) return null;
      if (e.level === me.level) return { parent: e.node.id, index: (e.node.children ?? []).filter((c) => c.kind === 'page').length };
    }
    return null;
  }
  if (me.level === 0) return null;
  const parentEntry = list.find((e) => e.node.id === me.parent);
  if (!parentEntry) return null;
  const siblings = list.filter((e) => e.parent === parentEntry.parent && e.level === parentEntry.level);
  return { parent: parentEntry.parent, index: siblings.indexOf(parentEntry) + 1 };
}
