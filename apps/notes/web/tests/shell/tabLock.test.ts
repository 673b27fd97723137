import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TabLock, type LockChannel } from '../../src/shell/tabLock';

/** In-memory channels of one origin: a post reaches every other member, asynchronously, like BroadcastChannel. */
class Hub {
  members: Channel[] = [];
  sent: unknown[] = [];
  open(): Channel {
    const c = new Channel(this);
    this.members.push(c);
    return c;
  }
}
class Channel implements LockChannel {
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  muted = false;
  constructor(private hub: Hub) {}
  postMessage(msg: unknown) {
    this.hub.sent.push(msg);
    for (const m of this.hub.members) {
      if (m !== this && !m.muted) setTimeout(() => m.onmessage?.({ data: structuredClone(msg) }), 1);
    }
  }
}

describe('TabLock', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('without a channel is active at once', async () => {
    const lock = new TabLock(null);
    expect(await lock.acquire()).toBe(true);
    expect(lock.getState()).toBe('active');
  });

  it('a second tab is blocked; the first stays active', async () => {
    const hub = new Hub();
    const a = new TabLock(hub.open(), 'a');
    const first = a.acquire();
    await vi.advanceTimersByTimeAsync(250);
    expect(await first).toBe(true);
    const b = new TabLock(hub.open(), 'b');
    const second = b.acquire();
    await vi.advanceTimersByTimeAsync(250);
    expect(await second).toBe(false);
    expect([a.getState(), b.getState()]).toEqual(['active', 'blocked']);
  });

  it('"Use here" moves the lock: the holder saves, says released, and is lost', async () => {
    const hub = new Hub();
    const a = new TabLock(hub.open(), 'a');
    const saved = vi.fn(async () => {});
    a.onLost = saved;
    void a.acquire();
    await vi.advanceTimersByTimeAsync(250);
    const b = new TabLock(hub.open(), 'b');
    void b.acquire();
    await vi.advanceTimersByTimeAsync(250);
    const moving = b.takeOver();
    await vi.advanceTimersByTimeAsync(10);
    await moving;
    expect([a.getState(), b.getState()]).toEqual(['lost', 'active']);
    expect(saved).toHaveBeenCalledOnce();
    expect(hub.sent).toContainEqual({ type: 'released', id: 'a', to: 'b' });
    // a lost tab answers no hello: a third tab finds the taker only
    const c = new TabLock(hub.open(), 'c');
    const third = c.acquire();
    await vi.advanceTimersByTimeAsync(250);
    expect(await third).toBe(false);
    expect(hub.sent.filter((m) => (m as { type: string }).type === 'here')).toEqual([
      { type: 'here', id: 'a', to: 'b' },
      { type: 'here', id: 'b', to: 'c' },
    ]);
  });

  it('a failing lost handler still sends released', async () => {
    const hub = new Hub();
    const a = new TabLock(hub.open(), 'a');
    a.onLost = async () => {
      throw new Error('flush failed');
    };
    void a.acquire();
    await vi.advanceTimersByTimeAsync(250);
    const b = new TabLock(hub.open(), 'b');
    const moving = b.takeOver();
    await vi.advanceTimersByTimeAsync(10);
    await moving;
    expect(hub.sent).toContainEqual({ type: 'released', id: 'a', to: 'b' });
    expect(b.getState()).toBe('active');
  });

  it('an unresponsive holder: the taker is active 3 s later', async () => {
    const hub = new Hub();
    const holder = hub.open();
    const a = new TabLock(holder, 'a');
    void a.acquire();
    await vi.advanceTimersByTimeAsync(250);
    const b = new TabLock(hub.open(), 'b');
    void b.acquire();
    await vi.advanceTimersByTimeAsync(250);
    holder.muted = true;
    const moving = b.takeOver();
    await vi.advanceTimersByTimeAsync(2999);
    expect(b.getState()).toBe('blocked');
    await vi.advanceTimersByTimeAsync(1);
    await moving;
    expect(b.getState()).toBe('active');
  });

  it('ignores echoes, messages to other tabs and junk', async () => {
    const hub = new Hub();
    const a = new TabLock(hub.open(), 'a');
    void a.acquire();
    await vi.advanceTimersByTimeAsync(250);
    for (const m of [null, 5, {}, { type: 'takeover', id: 'a' }, { type: 'takeover', id: 'x', to: 'z' }, { type: 'hello', id: 'x', to: 'z' }]) {
      await a.receive(m);
    }
    expect(a.getState()).toBe('active');
    expect(hub.sent).toEqual([{ type: 'hello', id: 'a', t: expect.any(Number) }]);
  });

  it.each([
    ['later time', 1000, 'a', 1001, 'b'],
    ['same time, greater id', 1000, 'a', 1000, 'b'],
    ['same time, the smaller id wins whichever posts first', 1000, 'b', 1000, 'a'],
  ])('two tabs probing together: only the first ends active (%s)', async (_n, ta, ida, tb, idb) => {
    const hub = new Hub();
    const earlier = ta < tb || (ta === tb && ida < idb);
    const a = new TabLock(hub.open(), ida, 250, 3000, () => ta);
    const b = new TabLock(hub.open(), idb, 250, 3000, () => tb);
    const pa = a.acquire();
    const pb = b.acquire();
    await vi.advanceTimersByTimeAsync(250);
    const [ra, rb] = await Promise.all([pa, pb]);
    expect(ra).toBe(earlier);
    expect(rb).toBe(!earlier);
  });

  it('a hello without a time counts as later', async () => {
    const hub = new Hub();
    const a = new TabLock(hub.open(), 'z');
    const pa = a.acquire();
    await a.receive({ type: 'hello', id: 'a' });
    expect(hub.sent).toContainEqual({ type: 'here', id: 'z', to: 'a' });
    await vi.advanceTimersByTimeAsync(250);
    expect(await pa).toBe(true);
  });
});

describe('TabLock.browser', () => {
  it('uses the channel "velkora-notes-tabs", or none when the page has no BroadcastChannel', async () => {
    const real = globalThis.BroadcastChannel;
    try {
      (globalThis as { BroadcastChannel?: unknown }).BroadcastChannel = undefined;
      const alone = TabLock.browser();
      expect(await alone.acquire()).toBe(true);
      const names: string[] = [];
      (globalThis as { BroadcastChannel?: unknown }).BroadcastChannel = class {
        onmessage = null;
        constructor(name: string) {
          names.push(name);
        }
        postMessage() {}
      };
      TabLock.browser();
      expect(names).toEqual(['velkora-notes-tabs']);
    } finally {
      globalThis.BroadcastChannel = real;
    }
  });
});
