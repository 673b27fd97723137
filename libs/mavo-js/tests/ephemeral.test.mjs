import test from 'node:test';
import assert from 'node:assert/strict';
import mavo from './engine.mjs';

const { EphemeralStore } = mavo;

test('two stores exchange states; stale clocks are ignored; states expire', () => {
  let now = 1000;
  const clock = () => now;
  const a = new EphemeralStore(30000, { now: clock });
  const b = new EphemeralStore(30000, { now: clock });
  const sent = [];
  a.subscribeLocalUpdates((bytes) => sent.push(bytes));
  const seen = [];
  b.subscribe((e) => seen.push(e));
  a.set('peer1', { anchor: new Uint8Array([1]), user: { name: 'Ann' } });
  b.apply(sent[0]);
  assert.deepEqual(b.get('peer1'), { anchor: new Uint8Array([1]), user: { name: 'Ann' } });
  assert.deepEqual(seen[0], { by: 'import', added: ['peer1'], updated: [], removed: [] });

  // An unchanged set is still a local update, with a later clock.
  a.set('peer1', { anchor: new Uint8Array([1]), user: { name: 'Ann' } });
  assert.equal(sent.length, 2);
  now += 20000;
  b.apply(sent[1]);
  assert.equal(seen[1].updated[0], 'peer1');
  b.apply(sent[0]); // stale
  assert.equal(seen.length, 2);

  // Expiry counts from the last arrival here.
  now += 20000;
  b._expire();
  assert.deepEqual(b.keys(), ['peer1']);
  now += 10001;
  b._expire();
  assert.deepEqual(b.keys(), []);
  assert.deepEqual(seen[2], { by: 'timeout', added: [], updated: [], removed: ['peer1'] });

  a.set('peer2', 5);
  const c = new EphemeralStore(30000, { now: clock });
  c.apply(a.encodeAll());
  assert.deepEqual(c.getAllStates(), { peer1: { anchor: new Uint8Array([1]), user: { name: 'Ann' } }, peer2: 5 });
  a.delete('peer2');
  c.apply(a.encode('peer1'));
  c.apply(a.encodeAll());
  assert.deepEqual(c.keys(), ['peer1']);
  for (const s of [a, b, c]) s.destroy();
  assert.throws(() => a.get('x'), /destroyed/);
});

test('bad bytes throw and change nothing', () => {
  const s = new EphemeralStore();
  s.set('k', 1);
  for (const bad of [new Uint8Array(), new Uint8Array([7]), new Uint8Array([1, 0xff, 0xff, 0xff, 0xff, 0x0f])]) {
    assert.throws(() => s.apply(bad));
  }
  assert.deepEqual(s.getAllStates(), { k: 1 });
  assert.throws(() => s.set('k', undefined), TypeError);
  s.destroy();
});

test('the expiry timer runs on its own while states are held', async () => {
  const s = new EphemeralStore(40);
  const seen = [];
  s.subscribe((e) => seen.push(e.by));
  s.set('k', 1);
  await new Promise((r) => setTimeout(r, 150));
  assert.deepEqual(s.keys(), []);
  assert.ok(seen.includes('timeout'));
  s.destroy();
});
