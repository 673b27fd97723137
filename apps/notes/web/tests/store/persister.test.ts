import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PersistEffect } from '../../src/store/codec';
import { Persister } from '../../src/store/persister';

const fx = (doc: string): PersistEffect => ({ kind: 'append', notebook: 'nb', doc, bytes: new Uint8Array([1]) });

class FakeStore {
  writes: PersistEffect[][] = [];
  fail = false;
  gate: Promise<void> | undefined;
  async apply(effects: PersistEffect[]) {
    this.writes.push(effects.map((e) => e));
    if (this.gate) await this.gate;
    if (this.fail) throw new Error('quota');
  }
}

describe('Persister', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('writes one batch 200 ms after the first effect; later effects do not push the timer', async () => {
    const store = new FakeStore();
    const p = new Persister(store);
    const states: string[] = [];
    p.subscribe(() => states.push(p.getState()));
    p.enqueue([fx('a')]);
    await vi.advanceTimersByTimeAsync(150);
    p.enqueue([fx('b')]);
    expect(store.writes).toEqual([]);
    await vi.advanceTimersByTimeAsync(49);
    expect(store.writes).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(store.writes).toEqual([[fx('a'), fx('b')]]);
    expect(states).toEqual(['saving', 'saved']);
    p.enqueue([]);
    expect(p.getState()).toBe('saved');
  });

  it('keeps a failed batch at the front and writes it before newer effects', async () => {
    const store = new FakeStore();
    store.fail = true;
    const p = new Persister(store);
    p.enqueue([fx('a')]);
    await vi.advanceTimersByTimeAsync(200);
    expect(p.getState()).toBe('error');
    expect(p.getError()).toBeInstanceOf(Error);
    expect(p.pending()).toEqual([fx('a')]);
    store.fail = false;
    p.enqueue([fx('b')]);
    expect(p.getState()).toBe('saving');
    await vi.advanceTimersByTimeAsync(200);
    expect(store.writes[1]).toEqual([fx('a'), fx('b')]);
    expect(p.getState()).toBe('saved');
    expect(p.getError()).toBeUndefined();
  });

  it('a successful flush of the kept batch clears the error but keeps the status until the next enqueue', async () => {
    const store = new FakeStore();
    store.fail = true;
    const p = new Persister(store);
    p.enqueue([fx('a')]);
    await p.flush();
    store.fail = false;
    await p.flush();
    expect(p.getError()).toBeUndefined();
    expect(p.getState()).toBe('error');
    expect(store.writes.length).toBe(2);
  });

  it('writes never overlap and keep the order flush took them in', async () => {
    const store = new FakeStore();
    let open!: () => void;
    store.gate = new Promise((r) => (open = r));
    const p = new Persister(store);
    p.enqueue([fx('a')]);
    const first = p.flush();
    p.enqueue([fx('b')]);
    const second = p.flush();
    expect(store.writes).toEqual([[fx('a')]]);
    open();
    await Promise.all([first, second]);
    expect(store.writes).toEqual([[fx('a')], [fx('b')]]);
    expect(p.getState()).toBe('saved');
  });

  it('discard during a write: saved at once, the write ends, a failure brings its batch back', async () => {
    const store = new FakeStore();
    let open!: () => void;
    store.gate = new Promise((r) => (open = r));
    store.fail = true;
    const p = new Persister(store);
    p.enqueue([fx('a')]);
    const running = p.flush();
    p.enqueue([fx('b')]);
    p.discard();
    expect(p.getState()).toBe('saved');
    expect(p.pending()).toEqual([]);
    await vi.advanceTimersByTimeAsync(500);
    expect(store.writes.length).toBe(1);
    open();
    await running;
    expect(p.getState()).toBe('error');
    expect(p.pending()).toEqual([fx('a')]);
  });

  it('page hide hands the batch to the store before the handler returns', async () => {
    const store = new FakeStore();
    const p = new Persister(store);
    const doc = new EventTarget() as EventTarget & { visibilityState: string };
    doc.visibilityState = 'visible';
    const win = new EventTarget();
    const remove = p.installPageHooks(doc as unknown as Document, win as unknown as Window);
    p.enqueue([fx('a')]);
    win.dispatchEvent(new Event('pagehide'));
    expect(store.writes).toEqual([[fx('a')]]);
    await vi.advanceTimersByTimeAsync(0);
    p.enqueue([fx('b')]);
    doc.dispatchEvent(new Event('visibilitychange'));
    expect(store.writes.length).toBe(1);
    doc.visibilityState = 'hidden';
    doc.dispatchEvent(new Event('visibilitychange'));
    expect(store.writes.length).toBe(2);
    remove();
    p.enqueue([fx('c')]);
    win.dispatchEvent(new Event('pagehide'));
    expect(store.writes.length).toBe(2);
  });
});
