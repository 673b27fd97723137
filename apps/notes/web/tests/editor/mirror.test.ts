import { afterEach, describe, expect, it, vi } from 'vitest';
import api from './engine';
import { FakeHost, flush, openMirror } from './page';
import { CompositionGate, PageMirror, TEXT_ORIGIN } from '../../src/editor/mirror';
import { readLayout } from '../../src/editor/layout';
import type { Mavo } from '../../src/editor/mavo';

afterEach(() => vi.useRealTimers());

const firstText = (m: PageMirror) => (((m.doc.getMap('doc').get('children') as Mavo.MavoList).get(0) as Mavo.MavoMap).get('children') as Mavo.MavoList).get(0) as Mavo.MavoText;

function typeInto(m: PageMirror, s: string) {
  const t = firstText(m);
  t.insert(t.length, s);
  m.doc.commit('notes:editor');
}

describe('the page mirror', () => {
  it('sends one update as it is and several as one export', async () => {
    const host = new FakeHost();
    const m = await openMirror(host);
    typeInto(m, 'a');
    await m.settle();
    expect(host.imports.length).toBe(1);
    typeInto(m, 'b');
    typeInto(m, 'c');
    typeInto(m, 'd');
    await m.settle();
    expect(host.imports.length).toBe(2);
    expect(readLayout(host.doc.getMap('doc'))).toEqual({ type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text: 'abcd' }] }] });
  });

  it('waits for the ship delay, and dispose still sends what was queued', async () => {
    vi.useFakeTimers();
    const host = new FakeHost();
    const m = new PageMirror({ docId: 'p', mirrorPeer: '5', mergeIntervalSecs: 1 }, await host.exportUpdates('p', new Uint8Array()), host);
    m.shipDelay = 10;
    typeInto(m, 'x');
    await vi.advanceTimersByTimeAsync(5);
    expect(host.imports.length).toBe(0);
    await vi.advanceTimersByTimeAsync(6);
    expect(host.imports.length).toBe(1);
    typeInto(m, 'y');
    m.dispose();
    await vi.advanceTimersByTimeAsync(0);
    expect(host.imports.length).toBe(2);
    await m.pull();
  });

  it('imports the genesis into an empty page and ships it first', async () => {
    const host = new FakeHost(false);
    const m = await openMirror(host);
    expect(readLayout(m.doc.getMap('doc'))).toEqual({ type: 'doc', content: [{ type: 'paragraph' }] });
    await m.settle();
    expect(host.imports[0]).toEqual(host.genesis);
  });

  it('gives a text block without text container one, in a commit of its own', async () => {
    const m = await openMirror(new FakeHost());
    const origins: string[] = [];
    m.doc.subscribe((b) => { if (b.by === 'local') origins.push(b.origin); });
    const list = m.doc.getMap('doc').get('children') as Mavo.MavoList;
    const h = list.insertContainer(1, new api.MavoMap());
    h.set('nodeName', 'heading');
    h.setContainer('attributes', new api.MavoMap());
    h.setContainer('children', new api.MavoList());
    // The first paragraph loses its only text container.
    ((list.get(0) as Mavo.MavoMap).get('children') as Mavo.MavoList).delete(0, 1);
    m.doc.commit('notes:editor');
    await flush();
    for (const i of [0, 1]) expect((((list.get(i) as Mavo.MavoMap).get('children') as Mavo.MavoList).get(0) as Mavo.MavoText).kind()).toBe('Text');
    expect(origins).toEqual(['notes:editor', TEXT_ORIGIN]);
  });

  it('loses nothing when the host fails twice, telling the controller once', async () => {
    vi.useFakeTimers();
    const host = new FakeHost();
    const errors: unknown[] = [];
    const m = new PageMirror({ docId: 'p', mirrorPeer: '6', mergeIntervalSecs: 1 }, await host.exportUpdates('p', new Uint8Array()), host, { onShipError: (e) => errors.push(e) });
    host.failNext = 2;
    typeInto(m, 'a');
    await vi.advanceTimersByTimeAsync(40);
    await expect(m.settle()).rejects.toThrow('host refused');
    expect(m.unsent).toBe(true);
    typeInto(m, 'b');
    await vi.advanceTimersByTimeAsync(40);
    // The second failure is the same streak; the retry after it lands everything.
    await vi.advanceTimersByTimeAsync(2000);
    await m.settle();
    expect(errors.length).toBe(1);
    expect(m.unsent).toBe(false);
    expect(readLayout(host.doc.getMap('doc')).content![0]).toEqual({ type: 'paragraph', content: [{ type: 'text', text: 'ab' }] });
    // A new streak is told again.
    host.failNext = 1;
    typeInto(m, 'c');
    m.dispose();
    await vi.advanceTimersByTimeAsync(0);
    expect(errors.length).toBe(2);
    // A disposed mirror keeps trying until its updates land.
    await vi.advanceTimersByTimeAsync(1000);
    expect(readLayout(host.doc.getMap('doc')).content![0]).toEqual({ type: 'paragraph', content: [{ type: 'text', text: 'abc' }] });
  });

  it('reopening a page while the old mirror still retries keeps both mirrors\u2019 edits', async () => {
    vi.useFakeTimers();
    const host = new FakeHost();
    const page = { docId: 'p', mirrorPeer: '7', mergeIntervalSecs: 1 };
    const old = await PageMirror.open(page, host);
    host.failNext = 1;
    typeInto(old, 'old ');
    old.dispose();
    await vi.advanceTimersByTimeAsync(0);
    expect(old.unsent).toBe(true);
    // The same page opens again under the same peer before the retry lands.
    const reopened = await PageMirror.open(page, host);
    expect(firstText(reopened).toString()).toBe('old ');
    typeInto(reopened, 'new');
    await vi.advanceTimersByTimeAsync(2000);
    await reopened.settle();
    expect(old.unsent).toBe(false);
    expect(readLayout(host.doc.getMap('doc')).content![0]).toEqual({ type: 'paragraph', content: [{ type: 'text', text: 'old new' }] });
  });

  it('pulls the host\u2019s changes, holding them while a composition runs', async () => {
    const host = new FakeHost();
    const m = await openMirror(host);
    const other = await openMirror(host);
    typeInto(other, 'remote');
    await other.settle();
    const target = new EventTarget();
    let composing = true;
    m.ime.attach(target, () => composing);
    const pulled = m.pull();
    await flush();
    expect(m.ime.pending).toBe(1);
    expect(firstText(m).toString()).toBe('');
    composing = false;
    target.dispatchEvent(new Event('compositionend'));
    await pulled;
    expect(firstText(m).toString()).toBe('remote');
  });

  it('runs held tasks in order and flushes on detach', () => {
    const gate = new CompositionGate();
    const ran: number[] = [];
    const detach = gate.attach(new EventTarget(), () => true);
    gate.run(() => ran.push(1));
    gate.run(() => ran.push(2));
    gate.flush();
    expect(ran).toEqual([]);
    detach();
    expect(ran).toEqual([1, 2]);
    gate.run(() => ran.push(3));
    expect(ran).toEqual([1, 2, 3]);
  });
});
