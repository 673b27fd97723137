import { describe, expect, it } from 'vitest';
import { pageList, type TreeNode } from '../../src/controller';
import { clampWidth, gapAt, importableFiles, levelAt, pageDropTarget, sectionMark, treeDropTarget } from '../../src/views/navLogic';

const page = (id: string, children: TreeNode[] = []): TreeNode => ({ id, kind: 'page', title: id, children });
const section = (id: string, children: TreeNode[] = []): TreeNode => ({ id, kind: 'section', title: id, children });
const group = (id: string, children: TreeNode[] = []): TreeNode => ({ id, kind: 'group', title: id, children });

describe('section tree marks', () => {
  it.each([
    ['section over a group, upper 30 %', 'section', 'group', 0.2, 'before'],
    ['section over a group, at 30 %', 'section', 'group', 0.3, 'before'],
    ['section over a group, middle', 'section', 'group', 0.5, 'into'],
    ['section over a group, lower 30 %', 'section', 'group', 0.8, 'after'],
    ['group over a group, middle', 'group', 'group', 0.5, 'after'],
    ['group over a section, top', 'group', 'section', 0.1, 'before'],
    ['page over a section', 'page', 'section', 0.1, 'into'],
    ['page over a group', 'page', 'group', 0.5, null],
  ] as const)('%s', (_name, kind, rowKind, r, mark) => {
    expect(sectionMark({ kind, id: 'dragged', notebook: 'n' }, { kind: rowKind, id: 'row' }, r)).toBe(mark);
  });

  it('a node over its own row is no target', () => {
    expect(sectionMark({ kind: 'section', id: 's', notebook: 'n' }, { kind: 'section', id: 's' }, 0.5)).toBeNull();
  });

  it('places before and after among the siblings without the dragged node', () => {
    const tree = [section('a'), section('b'), group('g', [section('c')]), section('d')];
    const drag = { kind: 'section' as const, id: 'a', notebook: 'n' };
    expect(treeDropTarget('after', drag, tree[2], null, tree)).toEqual({ parent: null, index: 2 });
    expect(treeDropTarget('before', drag, tree[3], null, tree)).toEqual({ parent: null, index: 2 });
    expect(treeDropTarget('into', drag, tree[2], null, tree)).toEqual({ parent: 'g', index: 1 });
    const pageDrag = { kind: 'page' as const, id: 'p', notebook: 'n' };
    expect(treeDropTarget('into', pageDrag, section('s', [page('x'), page('y', [page('z')])]), null, tree)).toEqual({ parent: 's', index: 2 });
  });
});

describe('page list drops', () => {
  // a, b (b1 (b11)), c
  const sec = section('s', [page('a'), page('b', [page('b1', [page('b11')])]), page('c')]);
  const list = pageList(sec);

  it.each([
    ['a to the end at top level', 'a', 5, 0, { parent: 's', index: 2 }],
    ['c under a as a sub-page', 'c', 1, 1, { parent: 'a', index: 0 }],
    ['c asked for level 2 below a: one deeper than a at most', 'c', 1, 2, { parent: 'a', index: 0 }],
    ['b with two levels below it stays at level 0 under a', 'b', 1, 1, { parent: 's', index: 1 }],
    ['inside its own subtree: the place stays, the depth is capped by its sub-pages', 'b1', 3, 2, { parent: 'b', index: 0 }],
    ['inside its own subtree, promoted', 'b1', 3, 0, { parent: 's', index: 2 }],
    ['c after b11 at level 2', 'c', 4, 2, { parent: 'b1', index: 1 }],
    ['c after b11 at level 1', 'c', 4, 1, { parent: 'b', index: 1 }],
    ['a dragged from another section goes to the top level', 'x', 2, 2, { parent: 's', index: 2 }],
  ] as const)('%s', (_name, id, gap, level, target) => {
    expect(pageDropTarget(list, 's', id, gap, level)).toEqual(target);
  });

  it('finds the gap by row middles and the level by the pointer', () => {
    expect([gapAt([10, 30, 50], 5), gapAt([10, 30, 50], 31), gapAt([10, 30, 50], 99), gapAt([], 0)]).toEqual([0, 2, 3, 0]);
    expect([levelAt(100, 100), levelAt(127, 100), levelAt(128, 100), levelAt(160, 100)]).toEqual([0, 0, 1, 3]);
  });
});

describe('the pane', () => {
  it('clamps its width', () => {
    expect([clampWidth(300 - 200 - 50), clampWidth(515 + 16), clampWidth(333)]).toEqual([200, 520, 333]);
  });

  it('imports only the known file kinds', () => {
    const files = ['notes.md', 'Book.ONE', 'todo.txt', 'page.HTM', 'README', 'report.docx'].map((name) => ({ name }));
    const { accepted, skipped } = importableFiles(files);
    expect(accepted.map((f) => f.name)).toEqual(['notes.md', 'Book.ONE', 'page.HTM', 'report.docx']);
    expect(skipped).toBe(2);
  });
});
