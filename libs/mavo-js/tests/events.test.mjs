import test from 'node:test';
import assert from 'node:assert/strict';
import mavo, { caughtLater } from './engine.mjs';

const { MavoDoc, MavoMap, MavoList, MavoText, isContainer } = mavo;

test('event batches carry by, origin, targets, paths and diffs', () => {
  const doc = new MavoDoc();
  const batches = [];
  const unsubscribe = doc.subscribe((b) => batches.push(b));
  const root = doc.getMap('doc');
  const children = root.setContainer('children', new MavoList());
  doc.commit('notes:text');
  const para = children.insertContainer(0, new MavoMap());
  para.set('nodeName', 'paragraph');
  para.setContainer('children', new MavoList()).pushContainer(new MavoText()).insert(0, 'hi');
  doc.commit();
  assert.equal(batches.length, 2);
  assert.equal(batches[0].by, 'local');
  assert.equal(batches[0].origin, 'notes:text');
  const ev = batches[0].events[0];
  assert.equal(ev.target, 'cid:root-doc:Map');
  assert.equal(ev.diff.type, 'map');
  assert.ok(isContainer(ev.diff.updated.children));

  const listEvent = batches[1].events.find((e) => e.target === children.id);
  assert.deepEqual(listEvent.path, ['doc', 'children']);
  assert.equal(listEvent.diff.type, 'list');
  const inserted = listEvent.diff.diff[0].insert[0];
  assert.ok(inserted instanceof MavoMap);
  assert.equal(inserted.get('nodeName'), 'paragraph');
  assert.deepEqual(inserted.toJSON(), { nodeName: 'paragraph', children: ['hi'] });
  const textEvent = batches[1].events.find((e) => e.diff.type === 'text');
  assert.deepEqual(textEvent.diff.diff, [{ insert: 'hi' }]);

  // Imports report "import"; a deleted key reads undefined.
  const other = new MavoDoc();
  const seen = [];
  other.subscribe((b) => seen.push(b));
  other.import(doc.export({ mode: 'snapshot' }));
  assert.equal(seen.length, 1);
  assert.equal(seen[0].by, 'import');
  root.delete('children');
  doc.commit();
  assert.deepEqual(batches[2].events[0].diff, { type: 'map', updated: { children: undefined } });

  unsubscribe();
  root.set('x', 1);
  doc.commit();
  assert.equal(batches.length, 3);
});

test('text diffs in events keep Unicode counts', () => {
  const doc = new MavoDoc();
  const t = doc.getText('t');
  t.insert(0, '😀😀');
  doc.commit();
  const seen = [];
  doc.subscribe((b) => seen.push(b.events[0].diff.diff));
  t.insert(4, 'x');
  doc.commit();
  assert.deepEqual(seen[0], [{ retain: 2 }, { insert: 'x' }]);
});

test('local update bytes rebuild the commit elsewhere', () => {
  const a = new MavoDoc();
  const b = new MavoDoc();
  const updates = [];
  a.subscribeLocalUpdates((u) => updates.push(u));
  a.getText('t').insert(0, 'one');
  a.commit();
  a.getText('t').insert(3, ' two');
  a.commit();
  a.commit(); // nothing pending: nothing happens
  assert.equal(updates.length, 2);
  for (const u of updates) b.import(u);
  assert.equal(b.getText('t').toString(), 'one two');
});

test('a throwing callback neither stops the others nor the document', () => {
  const doc = new MavoDoc();
  const calls = [];
  doc.subscribe(() => {
    calls.push('first');
    throw new Error('boom');
  });
  doc.subscribe(() => calls.push('second'));
  const errors = caughtLater(() => {
    doc.getMap('m').set('a', 1);
    doc.commit();
  });
  assert.deepEqual(calls, ['first', 'second']);
  assert.equal(errors.length, 1);
  assert.equal(errors[0].message, 'boom');
  const again = caughtLater(() => {
    doc.getMap('m').set('b', 2);
    doc.commit();
  });
  assert.equal(again.length, 1);
  assert.deepEqual(doc.toJSON(), { m: { a: 1, b: 2 } });
});

test('inside a callback the document may be read, not changed', () => {
  const doc = new MavoDoc();
  const um = new mavo.UndoManager(doc);
  const reads = [];
  const refused = [];
  const other = new MavoDoc();
  const bytes = (() => {
    other.getMap('m').set('z', 0);
    other.commit();
    return other.export({ mode: 'snapshot' });
  })();
  doc.subscribe(() => {
    reads.push(doc.getMap('m').get('a'));
    for (const edit of [
      () => doc.getMap('m').set('b', 1),
      () => doc.commit(),
      () => doc.import(bytes),
      () => doc.getText('t').insert(0, 'x'),
      () => um.undo(),
    ]) {
      try {
        edit();
      } catch (e) {
        refused.push(e.message);
      }
    }
  });
  doc.getMap('m').set('a', 1);
  doc.commit();
  assert.deepEqual(reads, [1]);
  assert.equal(refused.length, 5);
  assert.deepEqual(doc.toJSON(), { m: { a: 1 } });
});

test('callbacks may subscribe and unsubscribe while a batch is delivered', () => {
  const doc = new MavoDoc();
  const calls = [];
  let late = null;
  const first = doc.subscribe(() => {
    calls.push('first');
    first();
    late = doc.subscribe(() => calls.push('late'));
  });
  doc.subscribe(() => calls.push('second'));
  doc.getMap('m').set('a', 1);
  doc.commit();
  doc.getMap('m').set('a', 2);
  doc.commit();
  assert.deepEqual(calls, ['first', 'second', 'second', 'late']);
  late();
});
