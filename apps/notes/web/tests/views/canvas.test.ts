// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { FakeHost, openMirror } from '../editor/page';
import { editorSchema as schema } from '../../src/editor/schema';
import { mavoBinding } from '../../src/editor/binding';
import { PageEditor } from '../../src/editor/editor';
import type { PageMirror } from '../../src/editor/mirror';
import {
  assignBoxes, canvasSteps, clampZoom, flowOrder, moveOffset, movedPosition, newBoxAt, readItem, readItems, reorderIds, resizedWidth,
} from '../../src/views/canvasModel';
import { layoutBoxes, notesCanvasLayout, setCanvasLayout } from '../../src/views/canvasLayout';
import {
  addItem, addStroke, canvasItems, deleteSelection, isCanvasPage, layoutItems, moveSelection, newTextBox, reorderItems, turnIntoCanvas, turnIntoFlow, type CanvasMirror,
} from '../../src/views/canvasOps';
import { CanvasToolState } from '../../src/views/canvasTools';
import { InkEntries, readStrokes } from '../../src/views/inkModel';
import api from '../editor/engine';

const editors: PageEditor[] = [];
afterEach(() => {
  for (const e of editors.splice(0)) e.destroy();
});

async function page() {
  const mirror = await openMirror(new FakeHost());
  const binding = mavoBinding(mirror);
  const cm = mirror as unknown as CanvasMirror;
  const editor = new PageEditor(document.createElement('div'), { doc: binding.doc, plugins: [...binding.plugins, notesCanvasLayout(() => canvasSteps(cm).afterForeignCommit())] });
  editors.push(editor);
  const undo = () => binding.undo(editor.state, editor.view.dispatch, editor.view);
  return { mirror, cm, editor, undo, ctx: { mirror: cm, editor } };
}

const para = (text: string, canvasItem: string | null = null) => schema.nodes.paragraph.create({ canvasItem }, text ? schema.text(text) : null);

function setBlocks(editor: PageEditor, blocks: ReturnType<typeof para>[]) {
  editor.view.dispatch(editor.state.tr.replaceWith(0, editor.state.doc.content.size, blocks));
}

function type(editor: PageEditor, text: string) {
  editor.view.dispatch(editor.state.tr.insertText(text));
}

const texts = (editor: PageEditor) => {
  const out: string[] = [];
  editor.state.doc.forEach((n) => out.push(n.textContent));
  return out;
};
const boxValues = (editor: PageEditor) => {
  const out: unknown[] = [];
  editor.state.doc.forEach((n) => out.push(n.attrs.canvasItem));
  return out;
};

describe('reading canvas items', () => {
  it.each([
    ['forgiving defaults', { x: 'a', w: NaN, blob: 7 }, { id: '', kind: '', x: 0, y: 0, w: 0, h: 0, blob: null }],
    ['negative and huge values clamp for display', { id: 'c-1', kind: 'image', x: -50, y: 5e9, w: 1e12, h: -1, blob: 'b' }, { id: 'c-1', kind: 'image', x: 0, y: 1_000_000, w: 100_000, h: 0, blob: 'b' }],
    ['a plain item', { id: 'c-2', kind: 'text', x: 10, y: 20, w: 300, h: 0 }, { id: 'c-2', kind: 'text', x: 10, y: 20, w: 300, h: 0, blob: null }],
  ])('%s', (_n, raw, want) => {
    expect(readItem(raw)).toEqual(want);
  });

  it('skips entries that are not maps', () => {
    expect(readItems([1, 'x', null, [], { id: 'a' }]).map((i) => i.id)).toEqual(['a']);
  });
});

describe('box assignment and layout', () => {
  it.each([
    ['stray ids join the box before them; blocks before the first valid one take it', ['zz', 'a', 'gone', 'b', null], ['a', 'a', 'a', 'b', 'b']],
    ['no valid id: everything is the implicit box', ['x', null], ['', '']],
  ])('%s', (_n, values, want) => {
    expect(assignBoxes(values, new Set(['a', 'b']))).toEqual(want);
  });

  it('stacks a box\'s blocks 5 px apart, 20 px until measured, and gives an unsized box its widest block', () => {
    const doc = schema.nodes.doc.create(null, [para('one', 'a'), para('two', 'a'), para('', 'b')]);
    const items = [{ id: 'a', x: 10, y: 100, w: 0, z: 0 }, { id: 'b', x: 0, y: 0, w: 200, z: 1 }];
    const { boxes, tops } = layoutBoxes(doc, items, [30], [12, 90, 400]);
    expect(tops).toEqual([100, 135, 0]);
    expect(boxes.find((b) => b.id === 'a')).toMatchObject({ x: 10, y: 100, w: 90, h: 55, empty: false, implicit: false, blocks: [0, 1] });
    expect(boxes.find((b) => b.id === 'b')).toMatchObject({ w: 200, h: 20, empty: true, z: 1 });
    const narrow = layoutBoxes(schema.nodes.doc.create(null, [para('', 'a')]), items, [], [5]).boxes[0];
    expect(narrow.w).toBe(40);
  });
});

describe('gesture arithmetic', () => {
  it('snaps moves so the anchor lands on the 8 px grid, unless Alt', () => {
    expect(moveOffset({ x: 13, y: 3 }, { x: 10, y: 10 }, false)).toEqual({ dx: 11, dy: 13 });
    expect(moveOffset({ x: 13, y: 3 }, { x: 10, y: 10 }, true)).toEqual({ dx: 10, dy: 10 });
  });

  it('keeps widths at least 40 px, snapping the start width unless Alt', () => {
    expect(resizedWidth(203, -500, false)).toBe(40);
    expect(resizedWidth(203, 10, false)).toBe(210);
    expect(resizedWidth(203, 10, true)).toBe(213);
  });

  it('places a clicked box up-left of the point, snapped, never below 0, in points', () => {
    expect(newBoxAt(100, 100, false)).toEqual({ x: 72, y: 66 });
    expect(newBoxAt(2, 3, false)).toEqual({ x: 0, y: 0 });
    expect(newBoxAt(101, 101, true)).toEqual({ x: 72.75, y: 68.25 });
    expect(movedPosition(20, -100)).toBe(0);
  });

  it.each([
    [0.1, 0.25],
    [9, 4],
    [1.2345, 1.23],
    [NaN, 1],
  ])('clamps and rounds zoom %s to %s', (z, want) => {
    expect(clampZoom(z)).toBe(want);
  });
});

describe('ordering', () => {
  it('reorders the selection to the front or back, each side keeping its order', () => {
    expect(reorderIds(['a', 'b', 'c', 'd'], new Set(['a', 'c']), 'front')).toEqual(['b', 'd', 'a', 'c']);
    expect(reorderIds(['a', 'b', 'c', 'd'], new Set(['b', 'd']), 'back')).toEqual(['b', 'd', 'a', 'c']);
  });

  it('sorts flow groups top to bottom, then left to right, ties in their order', () => {
    const groups = [{ x: 50, y: 10, blocks: ['b'] }, { x: 0, y: 10, blocks: ['a'] }, { x: 0, y: -Infinity, blocks: ['implicit'] }, { x: 0, y: 10, blocks: ['a2'] }, { x: 0, y: 5, blocks: ['top'] }];
    expect(flowOrder(groups)).toEqual(['implicit', 'top', 'a', 'a2', 'b']);
  });

  it('moves the engine list entries into the new order', async () => {
    const { mirror } = await page();
    for (const id of ['a', 'b', 'c', 'd']) addItem(mirror.doc, { id, kind: 'image', x: 0, y: 0, w: 0, h: 0 });
    reorderItems(mirror.doc, new Set(['a', 'c']), 'front');
    expect(canvasItems(mirror.doc).map((i) => i.id)).toEqual(['b', 'd', 'a', 'c']);
  });
});

describe('canvas steps on the engine\'s undo manager', () => {
  it('makes each step one undo, however many commits it holds', async () => {
    const { mirror, cm, undo } = await page();
    const steps = canvasSteps(cm);
    steps.step(() => {
      addItem(mirror.doc, { id: 'p1', kind: 'image', x: 0, y: 0, w: 10, h: 10 });
      mirror.doc.commit();
      addItem(mirror.doc, { id: 'p2', kind: 'image', x: 0, y: 0, w: 10, h: 10 });
    });
    steps.step(() => addStroke(mirror.doc, { id: 's-1', tool: 'pen', color: '#000000', width: 20, points: [0, 0, 128] }));
    expect(undo()).toBe(true);
    expect(readStrokes(mirror.doc.getList('ink'))).toHaveLength(0);
    expect(canvasItems(mirror.doc)).toHaveLength(2);
    undo();
    expect(canvasItems(mirror.doc)).toHaveLength(0);
  });

  it('merges a new text box with the first typing only; typing after an isolated step stays apart', async () => {
    const { editor, ctx, undo, mirror } = await page();
    newTextBox(ctx, 30, 40);
    type(editor, 'hello');
    expect(canvasItems(mirror.doc)).toHaveLength(1);
    undo();
    expect(canvasItems(mirror.doc)).toHaveLength(0);
    expect(texts(editor)).toEqual(['']);

    newTextBox(ctx, 0, 0);
    type(editor, 'kept');
    const id = canvasItems(mirror.doc)[0].id;
    moveSelection(ctx, new Map([[id, { x: 0, y: 0 }]]), { items: new Set([id]), strokes: new Set() }, 80, 40);
    type(editor, '!');
    undo();
    expect(texts(editor)).toEqual(['kept']);
    expect(canvasItems(mirror.doc)[0]).toMatchObject({ x: 60, y: 30 });
    undo();
    expect(canvasItems(mirror.doc)[0]).toMatchObject({ x: 0, y: 0 });
  });

  it('closes the group and passes the error on when an action fails', async () => {
    const { cm, mirror, undo } = await page();
    const steps = canvasSteps(cm);
    steps.step(() => addItem(mirror.doc, { id: 'first', kind: 'image', x: 0, y: 0, w: 1, h: 1 }));
    expect(() => steps.step(() => {
      addItem(mirror.doc, { id: 'half', kind: 'image', x: 0, y: 0, w: 1, h: 1 });
      throw new Error('boom');
    })).toThrow('boom');
    steps.step(() => addItem(mirror.doc, { id: 'next', kind: 'image', x: 0, y: 0, w: 1, h: 1 }));
    // The failed step's uncommitted edit goes with the next commit; the step before stays apart.
    undo();
    expect(canvasItems(mirror.doc).map((i) => i.id)).toEqual(['first']);
  });
});

describe('canvas edits through the editor', () => {
  it('leaves one empty box, at the last click, after three clicks on blank space', async () => {
    const { editor, ctx, mirror } = await page();
    turnIntoCanvas(ctx);
    setBlocks(editor, [para('text', boxValues(editor)[0] as string)]);
    setCanvasLayout(editor.view, { enabled: true, items: layoutItems(canvasItems(mirror.doc)) });
    for (const [x, y] of [[10, 10], [200, 50], [300, 90]]) {
      newTextBox(ctx, x, y);
      setCanvasLayout(editor.view, { items: layoutItems(canvasItems(mirror.doc)) });
    }
    const items = canvasItems(mirror.doc);
    expect(items).toHaveLength(2);
    expect(items[1]).toMatchObject({ kind: 'text', x: 300, y: 90, w: 300 });
    expect(texts(editor)).toEqual(['text', '']);
    expect(boxValues(editor)[1]).toBe(items[1].id);
    expect(editor.state.selection.from).toBe(editor.state.doc.child(0).nodeSize + 1);
  });

  it('turns a page into a canvas: all text in one 510 pt box, older text items gone', async () => {
    const { editor, ctx, mirror } = await page();
    addItem(mirror.doc, { id: 'old', kind: 'text', x: 5, y: 5, w: 0, h: 0 });
    addItem(mirror.doc, { id: 'pic', kind: 'image', x: 5, y: 5, w: 0, h: 0, blob: 'b' });
    setBlocks(editor, [para('a', 'old'), para('b')]);
    turnIntoCanvas(ctx);
    const items = canvasItems(mirror.doc);
    expect(isCanvasPage(mirror.doc)).toBe(true);
    expect(items.map((i) => [i.id === 'pic' ? 'pic' : 'new', i.kind, i.w])).toEqual([['pic', 'image', 0], ['new', 'text', 510]]);
    expect(boxValues(editor)).toEqual([items[1].id, items[1].id]);
    turnIntoCanvas(ctx);
    expect(canvasItems(mirror.doc)).toHaveLength(2);
  });

  it('turns a canvas back into a flowing page, boxes and pictures top to bottom then left to right', async () => {
    const { editor, ctx, mirror } = await page();
    mirror.doc.getMap('meta').set('canvas', true);
    addItem(mirror.doc, { id: 'low', kind: 'text', x: 0, y: 300, w: 0, h: 0 });
    addItem(mirror.doc, { id: 'right', kind: 'text', x: 200, y: 10, w: 0, h: 0 });
    addItem(mirror.doc, { id: 'left', kind: 'text', x: 0, y: 10, w: 0, h: 0 });
    addItem(mirror.doc, { id: 'pic', kind: 'image', x: 0, y: 100, w: 40, h: 0, blob: 'ab'.repeat(32) });
    addItem(mirror.doc, { id: 'none', kind: 'image', x: 0, y: 0, w: 0, h: 0 });
    setBlocks(editor, [para('low', 'low'), para('right', 'right'), para('left', 'left')]);
    turnIntoFlow(ctx);
    expect(isCanvasPage(mirror.doc)).toBe(false);
    expect(canvasItems(mirror.doc)).toEqual([]);
    expect(texts(editor)).toEqual(['left', 'right', '', 'low']);
    expect(editor.state.doc.child(2).type.name).toBe('image');
    expect(editor.state.doc.child(2).attrs).toMatchObject({ width: 40, height: null });
    expect(boxValues(editor)).toEqual([null, null, null, null]);
  });

  it('keeps the blocks themselves when the boxes are already in document order', async () => {
    const { editor, ctx, mirror } = await page();
    mirror.doc.getMap('meta').set('canvas', true);
    addItem(mirror.doc, { id: 'a', kind: 'text', x: 0, y: 0, w: 0, h: 0 });
    addItem(mirror.doc, { id: 'b', kind: 'text', x: 0, y: 50, w: 0, h: 0 });
    setBlocks(editor, [para('one', 'a'), para('two', 'b')]);
    turnIntoFlow(ctx);
    expect(texts(editor)).toEqual(['one', 'two']);
    expect(boxValues(editor)).toEqual([null, null]);
  });

  it('deletes selected boxes, items and strokes; all the text leaves one empty paragraph', async () => {
    const { editor, ctx, mirror } = await page();
    mirror.doc.getMap('meta').set('canvas', true);
    addItem(mirror.doc, { id: 'a', kind: 'text', x: 0, y: 0, w: 0, h: 0 });
    addItem(mirror.doc, { id: 'b', kind: 'text', x: 0, y: 50, w: 0, h: 0 });
    addStroke(mirror.doc, { id: 's-1', tool: 'pen', color: '#000000', width: 20, points: [0, 0, 1] });
    setBlocks(editor, [para('one', 'a'), para('two', 'b')]);
    deleteSelection(ctx, { items: new Set(['a']), strokes: new Set(['s-1']) });
    expect(texts(editor)).toEqual(['two']);
    expect(canvasItems(mirror.doc).map((i) => i.id)).toEqual(['b']);
    expect(mirror.doc.getList('ink').length).toBe(0);
    deleteSelection(ctx, { items: new Set(['b']), strokes: new Set() });
    expect(editor.state.doc.childCount).toBe(1);
    expect(texts(editor)).toEqual(['']);
  });

  it('clamps a move at the origin and shifts strokes unclamped', async () => {
    const { ctx, mirror } = await page();
    addItem(mirror.doc, { id: 'p', kind: 'image', x: 30, y: 30, w: 10, h: 10 });
    addStroke(mirror.doc, { id: 's-1', tool: 'pen', color: '#000000', width: 20, points: [100, 100, 9] });
    moveSelection(ctx, new Map([['p', { x: 40, y: 40 }]]), { items: new Set(['p']), strokes: new Set(['s-1']) }, -80, 8);
    expect(canvasItems(mirror.doc)[0]).toMatchObject({ x: 0, y: 36 });
    expect(readStrokes(mirror.doc.getList('ink'))[0].points).toEqual([-500, 160, 9]);
  });
});

describe('the tool store', () => {
  it('clears the selection for drawing tools, not for lasso; an empty selection set again notifies nobody', () => {
    const tools = new CanvasToolState();
    let calls = 0;
    tools.subscribe(() => calls++);
    tools.setSelection([], []);
    expect(calls).toBe(0);
    tools.setSelection(['a'], ['s']);
    tools.setTool('lasso');
    expect(tools.get().items.size).toBe(1);
    tools.setTool('pen');
    expect(tools.get()).toMatchObject({ tool: 'pen' });
    expect(tools.get().items.size + tools.get().strokes.size).toBe(0);
  });
});


describe('strokes kept current from events', () => {
  it('follows inserts, deletes and changes made here and on another replica, as a full read would', () => {
    const local = new api.MavoDoc();
    const remote = new api.MavoDoc();
    const entries = new InkEntries(local.getList('ink'));
    local.subscribe((b) => entries.apply(b.events));
    const add = (doc: InstanceType<typeof api.MavoDoc>, at: number, id: string) => {
      const m = doc.getList('ink').insertContainer(at, new api.MavoMap());
      m.set('id', id);
      m.set('points', [1, 2, 3]);
    };
    const sync = () => {
      local.import(remote.export({ mode: 'update' }));
      remote.import(local.export({ mode: 'update' }));
    };
    for (const id of ['a', 'b', 'c']) add(local, local.getList('ink').length, id);
    local.getList('ink').insert(1, 'not a stroke');
    local.commit();
    sync();
    add(remote, 0, 'r');
    (remote.getList('ink').get(4) as InstanceType<typeof api.MavoMap>).set('color', '#E81123');
    remote.getList('ink').delete(3, 1);
    remote.commit();
    sync();
    expect(entries.strokes).toEqual(readStrokes(local.getList('ink')));
    expect(entries.strokes.map((s) => s.id)).toEqual(['r', 'a', 'c']);
    expect(entries.strokes[2].color).toBe('#E81123');
    for (let i = 0; i < 70; i++) add(remote, 0, `bulk${i}`);
    remote.commit();
    sync();
    expect(entries.strokes).toEqual(readStrokes(local.getList('ink')));
    local.free();
    remote.free();
  });
});
