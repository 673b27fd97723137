import test from 'node:test';
import assert from 'node:assert/strict';
import mavo from './engine.mjs';

const { MavoDoc, MavoText, Cursor, UndoManager } = mavo;

test('cursors follow their character and stand where a deleted one stood', () => {
  const doc = new MavoDoc();
  doc.setPeerId(1n);
  const t = doc.getText('t');
  t.insert(0, 'a😀bcd');
  doc.commit();
  const c = t.getCursor(3); // before "b"
  assert.deepEqual(doc.getCursorPos(c), { offset: 3, side: 0 });
  const back = Cursor.decode(c.encode());
  assert.equal(back.containerId(), t.id);
  t.insert(0, '😀');
  assert.equal(doc.getCursorPos(back).offset, 5);
  t.delete(5, 2); // "bc"
  doc.commit();
  const pos = doc.getCursorPos(back);
  assert.equal(pos.offset, 5);
  assert.ok(pos.update instanceof Cursor);
  assert.equal(doc.getCursorPos(pos.update).offset, 5);
  assert.equal(doc.getCursorPos(pos.update).update, undefined);
  const end = t.getCursor(t.length, 1);
  t.insert(t.length, '!');
  assert.equal(doc.getCursorPos(end).offset, t.length);
  assert.throws(() => t.getCursor(1), RangeError);

  // A cursor into a text this document lacks resolves to nothing.
  const fresh = new MavoDoc();
  const inner = fresh.getList('l').insertContainer(0, new MavoText());
  inner.insert(0, 'x');
  const elsewhere = inner.getCursor(0);
  assert.equal(doc.getCursorPos(elsewhere), undefined);
  fresh.getList('l').delete(0, 1);
  assert.equal(fresh.getCursorPos(elsewhere), undefined);

  for (const bad of [new Uint8Array(), new Uint8Array([1]), new Uint8Array([9, 9, 9])]) {
    assert.throws(() => Cursor.decode(bad));
  }
});

test('undo and redo with merging, a step limit and an excluded origin', () => {
  const doc = new MavoDoc();
  doc.setPeerId(1n);
  const t = doc.getText('t');
  t.insert(0, '[init]');
  doc.commit('sys:init');
  const um = new UndoManager(doc, { mergeInterval: 0, maxUndoSteps: 2, excludeOriginPrefixes: ['sys:init'] });
  assert.equal(um.canUndo(), false);
  for (const s of ['a', 'b', 'c']) {
    t.insert(t.length, s);
    doc.commit();
  }
  t.insert(0, '>');
  doc.commit('sys:init:again');
  assert.ok(um.undo());
  assert.ok(um.undo());
  assert.equal(um.canUndo(), false); // two steps kept
  assert.equal(t.toString(), '>[init]a');
  assert.ok(um.redo());
  assert.equal(t.toString(), '>[init]ab');
  assert.ok(um.canRedo());

  const merged = new MavoDoc();
  const mt = merged.getText('t');
  const m = new UndoManager(merged, { mergeInterval: 60000 });
  mt.insert(0, 'x');
  merged.commit();
  mt.insert(1, 'y');
  merged.commit();
  assert.ok(m.undo());
  assert.equal(mt.toString(), '');
  assert.equal(m.canUndo(), false);
});

test('a group makes its commits one step; the merge interval can change later', () => {
  const doc = new MavoDoc();
  const t = doc.getText('t');
  const um = new UndoManager(doc, { mergeInterval: 0 });
  um.groupStart();
  for (const s of ['a', 'b']) {
    t.insert(t.length, s);
    doc.commit();
  }
  um.groupEnd();
  t.insert(t.length, 'c');
  doc.commit();
  um.setMergeInterval(60000);
  t.insert(t.length, 'd');
  doc.commit();
  assert.ok(um.undo());
  assert.equal(t.toString(), 'ab', 'd merged into c under the new interval');
  assert.ok(um.undo());
  assert.equal(t.toString(), '', 'the group went in one undo');
  assert.equal(um.canUndo(), false);
  assert.throws(() => um.setMergeInterval(-1), TypeError);
});

test('undo leaves remote changes and hands hook values back', () => {
  const doc = new MavoDoc();
  doc.setPeerId(1n);
  const um = new UndoManager(doc, { mergeInterval: 0 });
  let n = 0;
  const popped = [];
  um.setOnPush((kind) => ({ kind, n: n++, cursors: new Uint8Array([n]) }));
  um.setOnPop((kind, value) => popped.push([kind, value]));
  const t = doc.getText('t');
  t.insert(0, 'mine');
  doc.commit();

  const remote = new MavoDoc();
  remote.setPeerId(2n);
  remote.import(doc.export({ mode: 'snapshot' }));
  remote.getText('t').insert(0, 'theirs ');
  remote.commit();
  doc.import(remote.export({ mode: 'update', from: doc.oplogVersion() }));

  assert.ok(um.undo());
  assert.equal(t.toString(), 'theirs ');
  assert.ok(um.redo());
  assert.equal(t.toString(), 'theirs mine');
  assert.equal(popped.length, 2);
  assert.deepEqual(popped[0], ['undo', { kind: 'undo', n: 0, cursors: new Uint8Array([1]) }]);
  assert.equal(popped[1][0], 'redo');
  assert.equal(popped[1][1].kind, 'redo');
  um.free();
  assert.throws(() => um.undo(), /freed/);
});
