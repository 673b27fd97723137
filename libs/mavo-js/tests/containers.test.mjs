import test from 'node:test';
import assert from 'node:assert/strict';
import mavo from './engine.mjs';

const { MavoDoc, MavoMap, MavoList, MavoText, MavoMovableList, isContainer } = mavo;

test('each container kind reads back as toJSON shows it', () => {
  const doc = new MavoDoc();
  const map = doc.getMap('m');
  map.set('a', 1);
  map.set('b', 'x');
  map.delete('a');
  const list = doc.getList('l');
  list.insert(0, 'one');
  list.insert(1, 'two');
  list.delete(0, 1);
  const child = list.insertContainer(1, new MavoMap());
  child.set('k', true);
  const ml = doc.getMovableList('ml');
  for (const v of ['a', 'b', 'c']) ml.insert(ml.length, v);
  ml.move(0, 2);
  ml.set(0, 'B');
  const text = doc.getText('t');
  text.insert(0, 'hello');
  text.delete(0, 1);
  const nested = map.setContainer('text', new MavoText());
  nested.insert(0, 'inner');
  doc.commit();
  assert.deepEqual(doc.toJSON(), {
    m: { b: 'x', text: 'inner' },
    l: ['two', { k: true }],
    ml: ['B', 'c', 'a'],
    t: 'ello',
  });
  assert.deepEqual(map.keys(), ['b', 'text']);
  assert.equal(map.size, 2);
  assert.equal(list.length, 2);
  assert.ok(isContainer(list.get(1)));
  assert.ok(!isContainer(list.get(0)));
  assert.equal(map.get('missing'), undefined);
  assert.equal(list.get(5), undefined);
  assert.deepEqual(map.get('text').toJSON(), 'inner');
  assert.ok(map.get('text') instanceof MavoText);
  assert.match(child.id, /^cid:/);
  assert.equal(doc.getContainerById(child.id).get('k'), true);
  assert.equal(doc.getContainerById('cid:9@9:Map'), undefined);
  assert.equal(doc.getContainerById(doc.getText('t').id).toString(), 'ello');
  assert.ok(child.isAttached() && !child.isDeleted());
  list.delete(1, 1);
  assert.ok(child.isDeleted());
  assert.ok(!new MavoList().isAttached());
  assert.ok(ml instanceof MavoMovableList);
  const pushed = doc.getList('l').pushContainer(new MavoList());
  pushed.insert(0, 5);
  assert.deepEqual(doc.getList('l').toJSON(), ['two', [5]]);
  doc.free();
});

test('values cross both ways', () => {
  const doc = new MavoDoc();
  const map = doc.getMap('v');
  const cases = [
    [null, null],
    [true, true],
    [false, false],
    ['', ''],
    ['é😀', 'é😀'],
    [0, 0],
    [-0, 0],
    [42, 42],
    [Number.MAX_SAFE_INTEGER, Number.MAX_SAFE_INTEGER],
    [-Number.MAX_SAFE_INTEGER, -Number.MAX_SAFE_INTEGER],
    [2 ** 53, 2 ** 53],
    [1.5, 1.5],
    [NaN, NaN],
    [Infinity, Infinity],
    [2n ** 60n, 2n ** 60n],
    [-(2n ** 63n), -(2n ** 63n)],
    [12n, 12],
    [new Uint8Array([0, 1, 255]), new Uint8Array([0, 1, 255])],
    [[1, 'a', [null]], [1, 'a', [null]]],
    [{ x: { y: [true] } }, { x: { y: [true] } }],
    ['a\uD800b', 'a\uFFFDb'],
  ];
  cases.forEach(([input, expected], i) => {
    map.set(`k${i}`, input);
    assert.deepEqual(map.get(`k${i}`), expected, `case ${i}`);
  });
  // Safe integers are stored as integers: the same in the export of a peer.
  const other = new MavoDoc();
  other.import(doc.export({ mode: 'snapshot' }));
  assert.equal(typeof other.getMap('v').get('k16'), 'number');
  assert.equal(typeof other.getMap('v').get('k14'), 'bigint');
});

test('values the engine cannot hold throw TypeError before anything is written', () => {
  const doc = new MavoDoc();
  const map = doc.getMap('m');
  const cyclic = { a: [] };
  cyclic.a.push(cyclic);
  let deep = 0;
  for (let i = 0; i < 1001; i++) deep = [deep];
  let ok = 0;
  for (let i = 0; i < 999; i++) ok = [ok];
  const bad = [undefined, () => 1, Symbol('s'), new Date(0), new Map(), cyclic, deep, 2n ** 63n, { a: undefined }];
  for (const v of bad) assert.throws(() => map.set('k', v), TypeError);
  assert.throws(() => doc.getList('l').insert(0, undefined), TypeError);
  assert.deepEqual(doc.toJSON(), {});
  map.set('ok', ok);
  // A shared (not cyclic) object is fine.
  const shared = { s: 1 };
  map.set('twice', [shared, shared]);
  assert.deepEqual(map.get('twice'), [{ s: 1 }, { s: 1 }]);
});

test('text positions count UTF-16 code units', () => {
  const doc = new MavoDoc();
  const t = doc.getText('t');
  t.insert(0, 'a😀b'); // the emoji is two units
  assert.equal(t.length, 4);
  t.insert(3, 'X');
  assert.equal(t.toString(), 'a😀Xb');
  assert.throws(() => t.insert(2, 'Y'), RangeError);
  assert.throws(() => t.delete(2, 1), RangeError);
  assert.throws(() => t.insert(99, 'Y'), RangeError);
  t.delete(1, 2);
  assert.equal(t.toString(), 'aXb');
  t.insert(1, 'e\u0301'); // combining mark: two units, two characters
  assert.equal(t.length, 5);
  t.delete(2, 1);
  assert.equal(t.toString(), 'aeXb');
  t.insert(0, '\uDC00'); // lone surrogate: U+FFFD, the same length
  assert.equal(t.toString(), '\uFFFDaeXb');
  assert.equal(t.length, 5);
  assert.throws(() => t.insert(-1, 'x'), TypeError);
  assert.throws(() => t.insert(0, 5), TypeError);
});

test('marks, their ends and deltas', () => {
  const doc = new MavoDoc();
  doc.configTextStyle({ bold: { expand: 'after' }, link: { expand: 'none' } });
  const t = doc.getText('t');
  t.insert(0, 'ab😀cd');
  t.mark({ start: 1, end: 4 }, 'bold', true);
  assert.deepEqual(t.toDelta(), [
    { insert: 'a' },
    { insert: 'b😀', attributes: { bold: true } },
    { insert: 'cd' },
  ]);
  t.insert(4, 'X'); // after the end: bold expands
  t.insert(1, 'Y'); // before the start: it does not
  assert.deepEqual(t.toDelta(), [
    { insert: 'aY' },
    { insert: 'b😀X', attributes: { bold: true } },
    { insert: 'cd' },
  ]);
  t.mark({ start: 0, end: 1 }, 'link', 'https://example.org/');
  t.insert(1, 'Z'); // link expands in neither direction
  assert.deepEqual(t.toDelta()[0], { insert: 'a', attributes: { link: 'https://example.org/' } });
  t.unmark({ start: 0, end: t.length }, 'bold');
  assert.ok(t.toDelta().every((d) => !d.attributes || !('bold' in d.attributes)));
  assert.throws(() => t.mark({ start: 0, end: 1 }, 'unknown', true));
  t.applyDelta([{ retain: 2 }, { delete: 1 }, { insert: '!', attributes: { bold: true } }]);
  assert.equal(t.toString(), 'aZ!b😀Xcd');
  assert.throws(() => t.applyDelta([{ retain: 5 }, { delete: 1 }]), RangeError);
  assert.throws(() => t.applyDelta([{ bogus: 1 }]), TypeError);
});

test('peer ids are decimal u64 below 2^64 - 1', () => {
  const doc = new MavoDoc();
  doc.setPeerId(12n);
  assert.equal(doc.peerIdStr, '12');
  doc.setPeerId('18446744073709551614');
  assert.equal(doc.peerIdStr, '18446744073709551614');
  for (const bad of ['18446744073709551615', '-1', '1.5', '', 'x', 7, -1n, 2n ** 64n, null]) {
    assert.throws(() => doc.setPeerId(bad), TypeError, String(bad));
  }
  assert.match(new MavoDoc().peerIdStr, /^[0-9]+$/);
});

test('freed objects throw on use; handle reads leave memory as it was', () => {
  const doc = new MavoDoc();
  const map = doc.getMap('m');
  map.setContainer('c', new MavoList());
  const before = mavo._memoryBytes();
  for (let i = 0; i < 100000; i++) map.get('c');
  assert.equal(mavo._memoryBytes(), before);
  doc.free();
  assert.throws(() => map.get('c'), /freed/);
  assert.throws(() => doc.commit(), /freed/);
  doc.free();
});

test('a deep read gives every container below in one call, texts as their styled runs', () => {
  const doc = new MavoDoc();
  doc.configTextStyle({ bold: { expand: 'after' }, link: { expand: 'none' } });
  const root = doc.getMap('doc');
  root.set('nodeName', 'doc');
  root.set('meta', { nested: [1, { x: null }], bin: new Uint8Array([7]) });
  const blocks = root.setContainer('children', new MavoList());
  blocks.insert(0, 'plain');
  const para = blocks.insertContainer(1, new MavoMap());
  para.set('nodeName', 'paragraph');
  const runs = para.setContainer('children', new MavoList()).insertContainer(0, new MavoText());
  runs.insert(0, 'ab😀cd');
  runs.mark({ start: 1, end: 4 }, 'bold', true);
  runs.mark({ start: 0, end: 1 }, 'link', { href: 'x' });
  runs.unmark({ start: 0, end: 1 }, 'link');
  const ml = root.setContainer('moves', new MavoMovableList());
  ml.insert(0, 'm');
  doc.commit();

  const deep = root._readDeep();
  // The same contents as toJSON, with the texts' styles kept.
  const plain = (e) => {
    if (!e || typeof e !== 'object' || !isContainer(e.container)) return e;
    if (e.container instanceof MavoText) return e.value.map((r) => r.insert).join('');
    if (Array.isArray(e.value)) return e.value.map(plain);
    return Object.fromEntries(Object.entries(e.value).map(([k, v]) => [k, plain(v)]));
  };
  assert.deepEqual(plain(deep), root.toJSON());
  const text = deep.value.children.value[1].value.children.value[0];
  assert.deepEqual(text.value, runs.toDelta());
  assert.deepEqual(text.value, [{ insert: 'a' }, { insert: 'b😀', attributes: { bold: true } }, { insert: 'cd' }]);
  assert.equal(deep.value.children.value[0], 'plain');
  assert.ok(deep.value.moves.container instanceof MavoMovableList);
  // The containers it hands back are live handles.
  assert.equal(deep.container.id, root.id);
  const readPara = deep.value.children.value[1].container;
  assert.equal(readPara.id, para.id);
  readPara.set('level', 2);
  assert.equal(para.get('level'), 2);
  assert.deepEqual(new MavoMap()._readDeep().value, {});
  assert.deepEqual(new MavoText()._readDeep().value, []);
  doc.free();
  assert.throws(() => root._readDeep(), /freed/);
});
