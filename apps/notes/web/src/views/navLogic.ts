// The navigation pane's arithmetic: widths, drop marks and drop targets.
import { MAX_PAGE_LEVEL, subtreeDepth, type PageEntry, type TreeNode } from '../controller';

export const NAV_MIN_WIDTH = 200;
export const NAV_MAX_WIDTH = 520;
export const NAV_KEY_STEP = 16;
export const PAGE_INDENT = 16;
export const TREE_INDENT = 12;
export const TREE_DRAG_TYPE = 'application/x-velkora-notes';
export const IMPORTABLE = ['one', 'onepkg', 'md', 'markdown', 'html', 'htm', 'docx'];

export const clampWidth = (w: number): number => Math.min(NAV_MAX_WIDTH, Math.max(NAV_MIN_WIDTH, w));

export interface TreeDragState {
  kind: 'group' | 'section' | 'page';
  id: string;
  notebook: string;
}

/**
 * The one drag in progress. Kept here, not in the event, so a drag from
 * another window or tab carries nothing a drop would act on.
 */
export const TreeDrag: { current: TreeDragState | null } = { current: null };

export type DropMark = 'before' | 'after' | 'into';

/** The mark a tree row gets while `drag` hovers at `r` (0 top … 1 bottom) of it. */
export function sectionMark(drag: TreeDragState, row: { kind: 'group' | 'section'; id: string }, r: number): DropMark | null {
  if (drag.kind === 'page') return row.kind === 'section' ? 'into' : null;
  if (drag.id === row.id) return null;
  if (drag.kind === 'section' && row.kind === 'group' && r > 0.3 && r < 0.7) return 'into';
  return r < 0.5 ? 'before' : 'after';
}

export interface MoveTarget {
  parent: string | null;
  index: number;
}

/**
 * Where a tree drop puts the dragged node; `siblings` are the group and
 * section rows under the target's parent, in order.
 */
export function treeDropTarget(mark: DropMark, drag: TreeDragState, target: TreeNode, parent: string | null, siblings: readonly TreeNode[]): MoveTarget {
  if (drag.kind === 'page') return { parent: target.id, index: target.children.filter((c) => c.kind === 'page').length };
  if (mark === 'into') return { parent: target.id, index: target.children.length };
  const others = siblings.filter((s) => s.id !== drag.id && s.kind !== 'page');
  const i = others.findIndex((s) => s.id === target.id);
  return { parent, index: mark === 'before' ? i : i + 1 };
}

/** The gap before the first row whose middle lies below `y`. */
export function gapAt(middles: readonly number[], y: number): number {
  const i = middles.findIndex((m) => m > y);
  return i < 0 ? middles.length : i;
}

export const levelAt = (x: number, left: number): number => Math.max(0, Math.floor((x - left - 12) / PAGE_INDENT));

/** Where a page dropped at `gap` and `level` of the section's flattened list goes. */
export function pageDropTarget(list: readonly PageEntry[], section: string, dragId: string, gap: number, level: number): MoveTarget {
  const i = list.findIndex((e) => e.node.id === dragId);
  if (i < 0) return { parent: section, index: list.slice(0, gap).filter((e) => e.level === 0).length };
  let a = i + 1;
  while (a < list.length && list[a].level > list[i].level) a++;
  const s = subtreeDepth(list[i].node);
  const rest = [...list.slice(0, i), ...list.slice(a)];
  const h = gap <= i ? gap : gap >= a ? gap - (a - i) : i;
  const deepest = Math.min(h === 0 ? 0 : rest[h - 1].level + 1, MAX_PAGE_LEVEL - s);
  const p = Math.max(0, Math.min(level, deepest));
  if (p === 0) return { parent: section, index: rest.slice(0, h).filter((e) => e.level === 0).length };
  let at = h - 1;
  while (at >= 0 && rest[at].level !== p - 1) at--;
  const parent = rest[at];
  return { parent: parent.node.id, index: rest.slice(at + 1, h).filter((e) => e.level === p).length };
}

/** Dropped files split into those the importer reads and the count of the rest. */
export function importableFiles<F extends { name: string }>(files: readonly F[]): { accepted: F[]; skipped: number } {
  const accepted = files.filter((f) => {
    const dot = f.name.lastIndexOf('.');
    return dot >= 0 && IMPORTABLE.includes(f.name.slice(dot + 1).toLowerCase());
  });
  return { accepted, skipped: files.length - accepted.length };
}
