import test from 'node:test';
import assert from 'node:assert/strict';
import mavo, { rng, hex } from './engine.mjs';

const { MavoDoc, MavoMap, MavoText, VersionVector, decodeImportBlobMeta } = mavo;

function randomEdit(doc, next) {
  const pick = (n) => Math.floor(next() * n);
  const word = () => ['a', 'bc', '😀', 'é', ' '][pick(5)];
  switch (pick(6)) {
    case 0: {
      const t = doc.getText('text');
      if (t.length > 0 && next() < 0.3) {
        const at = pick(t.toString().length);
        try {
          t.delete(at, 1);
        } catch (e) {
          if (!(e instanceof RangeError)) throw e;
        }
      } else {
        const s = t.toString();
        let at = pick(s.length + 1);
        if (at > 0 && at < s.length && /[\uDC00-\uDFFF]/.test(s[at])) at -= 1;
        t.insert(at, word());
      }
      break;
    }
    case 1:
      doc.getMap('map').set(`k${pick(4)}`, pick(100));
      break;
    case 2:
      if (next() < 0.3) doc.getMap('map').delete(`k${pick(4)}`);
      else doc.getMap('map').set(`s${pick(3)}`, word());
      break;
    case 3: {
      const l = doc.getList('list');
      if (l.length > 0 && next() < 0.3) l.delete(pick(l.length), 1);
      else l.insert(pick(l.length + 1), pick(10));
      break;
    }
    case 4: {
      const ml = doc.getMovableList('ml');
      if (ml.length > 1 && next() < 0.5) ml.move(pick(ml.length), pick(ml.length));
      else if (ml.length > 0 && next() < 0.3) ml.set(pick(ml.length), word());
      else ml.insert(pick(ml.length + 1), word());
      break;
    }
    default: {
      const l = doc.getList('blocks');
      const p = l.insertContainer(pick(l.length + 1), new MavoMap());
      p.set('nodeName', 'paragraph');
      p.setContainer('text', new MavoText()).insert(0, word());
      break;
    }
  }
}

for (const seed of [1, 2, 3]) {
  test(`documents converge whatever order and repeats their updates come in (seed ${seed})`, () => {
    const next = rng(seed);
    const n = 3 + (seed % 3);
    const docs = Array.from({ length: n }, (_, i) => {
      const d = new MavoDoc();
      d.setPeerId(BigInt(i + 1));
      return d;
    });
    const blobs = [];
    for (let round = 0; round < 6; round++) {
      for (const d of docs) {
        const from = d.oplogVersion();
        const edits = 1 + Math.floor(next() * 5);
        for (let e = 0; e < edits; e++) randomEdit(d, next);
        d.commit();
        blobs.push(d.export({ mode: 'update', from }));
      }
      // Some peers hear of some updates between rounds.
      for (const d of docs) {
        if (next() < 0.5) d.import(blobs[Math.floor(next() * blobs.length)]);
      }
    }
    const shuffled = [...blobs, ...blobs.slice(0, 5)];
    for (let i = shuffled.length - 1; i > 0; i--) {
      const j = Math.floor(next() * (i + 1));
      [shuffled[i], shuffled[j]] = [shuffled[j], shuffled[i]];
    }
    for (const d of docs) for (const b of shuffled) d.import(b);
    const json = docs[0].toJSON();
    const vv = [...docs[0].oplogVersion().toJSON()].sort();
    for (const d of docs) {
      assert.deepEqual(d.toJSON(), json);
      assert.deepEqual([...d.oplogVersion().toJSON()].sort(), vv);
    }
    const fromSnapshot = new MavoDoc();
    fromSnapshot.import(docs[1].export({ mode: 'snapshot' }));
    assert.deepEqual(fromSnapshot.toJSON(), json);
    assert.deepEqual([...fromSnapshot.oplogVersion().toJSON()].sort(), vv);
    for (const d of [...docs, fromSnapshot]) d.free();
  });
}

test('version vectors encode, decode and export from what a peer has', () => {
  const a = new MavoDoc();
  a.setPeerId(7n);
  a.getText('t').insert(0, 'abc');
  a.commit();
  const vv = a.oplogVersion();
  assert.deepEqual(vv.toJSON(), new Map([['7', 3]]));
  assert.equal(vv.get('7'), 3);
  assert.equal(vv.get(8n), undefined);
  const round = VersionVector.decode(vv.encode());
  assert.deepEqual(round.toJSON(), vv.toJSON());
  assert.deepEqual(new VersionVector({ 7: 3 }).encode(), vv.encode());
  assert.deepEqual(new VersionVector(null).toJSON(), new Map());
  assert.throws(() => VersionVector.decode(new Uint8Array([0xff, 0xff, 0xff])));
  assert.throws(() => new VersionVector({ x: 1 }), TypeError);

  const b = new MavoDoc();
  b.import(a.export({ mode: 'update', from: new VersionVector({ 7: 1 }) }));
  // Missing dependencies stay pending: nothing shows yet.
  assert.equal(b.getText('t').toString(), '');
  b.import(a.export({ mode: 'update' }));
  assert.equal(b.getText('t').toString(), 'abc');
  assert.throws(() => b.import(new Uint8Array([1, 2, 3])));
  assert.throws(() => a.export({ mode: 'bogus' }), TypeError);
});

test('blob metadata without importing', () => {
  const a = new MavoDoc();
  a.setPeerId(1n);
  a.getMap('m').set('x', 1);
  a.commit();
  const from = a.oplogVersion();
  a.getMap('m').set('y', 2);
  a.getText('t').insert(0, 'hi');
  a.commit();
  const update = a.export({ mode: 'update', from });
  const meta = decodeImportBlobMeta(update, true);
  assert.equal(meta.mode, 'update');
  assert.deepEqual(meta.partialStartVersionVector.toJSON(), new Map([['1', 1]]));
  assert.deepEqual(meta.partialEndVersionVector.toJSON(), new Map([['1', 4]]));
  assert.equal(meta.changeNum, 1);
  const snap = decodeImportBlobMeta(a.export({ mode: 'snapshot' }));
  assert.equal(snap.mode, 'snapshot');
  assert.deepEqual(snap.partialEndVersionVector.toJSON(), new Map([['1', 4]]));
  const broken = update.slice();
  broken[broken.length - 1] ^= 0xff;
  assert.throws(() => decodeImportBlobMeta(broken, true));
  assert.throws(() => decodeImportBlobMeta(new Uint8Array(3)));
});

test('all changes and the containers a span changed, two peers', () => {
  const a = new MavoDoc();
  a.setPeerId(1n);
  a.setRecordTimestamp(true);
  a.getText('t').insert(0, 'ab');
  a.commit();
  const b = new MavoDoc();
  b.setPeerId(2n);
  b.import(a.export({ mode: 'snapshot' }));
  b.getMap('m').set('k', 1);
  b.getText('t').insert(2, 'c');
  b.commit();
  a.import(b.export({ mode: 'update', from: a.oplogVersion() }));
  const all = a.getAllChanges();
  assert.deepEqual([...all.keys()], ['1', '2']);
  const [c1] = all.get('1');
  assert.equal(c1.peer, '1');
  assert.equal(c1.counter, 0);
  assert.equal(c1.length, 2);
  assert.ok(c1.timestamp > 1_600_000_000);
  const [c2] = all.get('2');
  assert.equal(c2.lamport, 2);
  assert.equal(c2.length, 2);
  const changed = a.getChangedContainersIn({ peer: '2', counter: 0 }, 2);
  assert.deepEqual(changed.sort(), ['cid:root-m:Map', 'cid:root-t:Text']);
  assert.deepEqual(a.getChangedContainersIn({ peer: '2', counter: 1 }, 1), ['cid:root-t:Text']);
  assert.deepEqual(a.getChangedContainersIn({ peer: '9', counter: 0 }, 5), []);
});

// The same edits through the C++ facade give these bytes (libs/mavo's
// frozen export test).
const FROZEN_EDITS_HEX =
  '6d61766f00000000000000000000000047bfc0d100048801000b000b0110012a0000000000000001010000000000050100000100100304010200040401000006040101000817057469746c65016e0474657874046d657461046c697374001d01040609000200010406040005020001070105040b03090b04010708010b0103020100020102020102170b68c3a96c6c6f20f09f98800504506167650307070101';
test('the same edits give the same bytes as the C++ facade', () => {
  const doc = new MavoDoc();
  doc.setPeerId(42n);
  doc.getText('text').insert(0, 'héllo 😀');
  doc.getMap('meta').set('title', 'Page');
  doc.getMap('meta').set('n', 7);
  doc.commit();
  doc.getText('text').delete(1, 1);
  doc.getList('list').insert(0, true);
  doc.commit();
  const bytes = doc.export({ mode: 'update' });
  assert.equal(hex(bytes), FROZEN_EDITS_HEX);
  const back = new MavoDoc();
  back.import(bytes);
  assert.deepEqual(back.toJSON(), { list: [true], meta: { n: 7, title: 'Page' }, text: 'hllo 😀' });
});
