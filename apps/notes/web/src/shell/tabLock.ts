export type LockState = 'probing' | 'active' | 'blocked' | 'lost';

export interface LockChannel {
  postMessage(msg: unknown): void;
  onmessage: ((ev: { data: unknown }) => void) | null;
}

type Message = { type?: unknown; id?: unknown; to?: unknown; t?: unknown };

export const TAB_CHANNEL = 'velkora-notes-tabs';

function randomId(): string {
  return Math.random().toString(36).slice(2, 10) || '0';
}

/**
 * Settles which tab of the origin edits. A probing tab also answers a later
 * prober, so that two tabs starting together do not both become active.
 */
export class TabLock {
  static browser(): TabLock {
    if (typeof BroadcastChannel === 'undefined') return new TabLock(null);
    return new TabLock(new BroadcastChannel(TAB_CHANNEL) as unknown as LockChannel);
  }

  onLost: () => Promise<void> = async () => {};
  private state: LockState = 'probing';
  private probeStart: number | undefined;
  private readonly listeners = new Set<() => void>();
  private readonly waiters = new Map<string, () => void>();

  constructor(
    private readonly channel: LockChannel | null,
    readonly id: string = randomId(),
    private readonly probeMs = 250,
    private readonly releaseMs = 3000,
    private readonly now: () => number = Date.now,
  ) {
    if (channel) channel.onmessage = (ev) => void this.receive(ev.data);
  }

  getState(): LockState {
    return this.state;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  async acquire(): Promise<boolean> {
    if (!this.channel) {
      this.setState('active');
      return true;
    }
    this.probeStart = this.now();
    const wait = this.waitFor('here', this.probeMs);
    this.channel.postMessage({ type: 'hello', id: this.id, t: this.probeStart });
    const arrived = await wait;
    this.probeStart = undefined;
    if (this.state === 'probing') this.setState(arrived ? 'blocked' : 'active');
    return this.state === 'active';
  }

  async takeOver(): Promise<void> {
    const wait = this.waitFor('released', this.releaseMs);
    this.channel?.postMessage({ type: 'takeover', id: this.id });
    await wait;
    this.setState('active');
  }

  async receive(data: unknown): Promise<void> {
    if (data === null || typeof data !== 'object') return;
    const msg = data as Message;
    if (msg.id === this.id || typeof msg.id !== 'string') return;
    if (msg.to !== undefined && msg.to !== this.id) return;
    switch (msg.type) {
      case 'hello':
        if (this.state === 'active' || (this.state === 'probing' && this.probeStart !== undefined && this.isLater(msg))) {
          this.channel?.postMessage({ type: 'here', id: this.id, to: msg.id });
        }
        break;
      case 'here':
      case 'released':
        this.waiters.get(msg.type)?.();
        break;
      case 'takeover':
        if (this.state !== 'active') break;
        this.setState('lost');
        try {
          await this.onLost();
        } catch {
          // the taker waits for released either way
        }
        this.channel?.postMessage({ type: 'released', id: this.id, to: msg.id });
        break;
    }
  }

  /** A hello from a prober that started after this tab (ties go by id; no time counts as later). */
  private isLater(msg: Message): boolean {
    if (typeof msg.t !== 'number') return true;
    const mine = this.probeStart!;
    return msg.t > mine || (msg.t === mine && (msg.id as string) > this.id);
  }

  private waitFor(type: string, ms: number): Promise<boolean> {
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        this.waiters.delete(type);
        resolve(false);
      }, ms);
      this.waiters.set(type, () => {
        clearTimeout(timer);
        this.waiters.delete(type);
        resolve(true);
      });
    });
  }

  private setState(s: LockState): void {
    if (s === this.state) return;
    this.state = s;
    for (const l of [...this.listeners]) l();
  }
}
