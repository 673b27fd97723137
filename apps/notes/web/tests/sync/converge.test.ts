// Three devices, each a controller over its own notes core and memory store,
// edit one shared notebook at once through the loopback relay, go offline
// and online and restart from their stores; healed, they hold the same.
// SYNC_RUNS=n adds longer runs with more seeds.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { seeded, startRelay, type Hostile } from '../relay/relay.mjs';
import { KIND, ROLE, buildEnvelope, frames, parseEnvelope, parseMemberList, signerOf, writeMemberList } from '../relay/wire.mjs';
import { appendBlock, built } from '../controller/fixture';
import type { TreeNode } from '../../src/controller';
import { contents, device, join, restart, share, shutDown, sleep, type, until, type Device } from './devices';

const EXTRA = Number(process.env.SYNC_RUNS ?? 0);

function pages(d: Device, nb: string): TreeNode[] {
  const walk = (ns: TreeNode[]): TreeNode[] => ns.flatMap((n) => [...(n.kind === 'page' ? [n] : []), ...walk(n.children)]);
  return walk(d.ctl.getState().notebooks.find((n) => n.summary.id === nb)?.tree ?? []);
}

async function healed(devices: Device[], nb: string): Promise<void> {
  for (const d of devices) d.sync.setOnline(true);
  let last: unknown[] = [];
  try {
    await until('the devices to converge', async () => {
      if (!devices.every((d) => d.ctl.share(nb)?.phase === 'synced' && d.ctl.share(nb)?.pending === 0)) return false;
      last = await Promise.all(devices.map((d) => contents(d, nb)));
      return last.every((c) => JSON.stringify(c) === JSON.stringify(last[0]));
    }, 40_000);
  } catch (err) {
    expect(last.slice(1), `${String(err)}; phases ${devices.map((d) => d.ctl.share(nb)?.phase)}`).toEqual(last.slice(1).map(() => last[0]));
    throw err;
  }
}

/** Ann shares her notebook with Bob and Cy in the given roles; all three in step. */
async function trio(url: string, roles: [string, string]): Promise<{ devs: Device[]; nb: string }> {
  const devs = [await device('Ann', url), await device('Bob', url), await device('Cy', url)];
  const nb = await share(devs[0]);
  await join(devs[0], devs[1], nb, roles[0]);
  await join(devs[0], devs[2], nb, roles[1]);
  await healed(devs, nb);
  return { devs, nb };
}

/** One random run: every step one device edits, moves, goes off- or online or restarts. */
async function run(seed: number, steps: number, hostile: Hostile | null = null) {
  const relay = await startRelay({ hostile });
  const rnd = seeded(seed);
  const pick = <T,>(xs: T[]) => xs[Math.floor(rnd() * xs.length)];
  try {
    const { devs, nb } = await trio(relay.url, ['edit', 'coOwner']);
    const online = [true, true, true];
    const pictures: string[] = [];
    const typed: string[] = [];
    for (let step = 0; step < steps; step++) {
      const i = Math.floor(rnd() * devs.length);
      const d = devs[i];
      if (d.ctl.getState().notebook !== nb) await d.ctl.selectNotebook(nb);
      const roll = rnd();
      const ps = pages(d, nb);
      if (ps.length === 0) throw new Error(`${d.name} step ${step}: no pages; notebooks ${JSON.stringify(d.ctl.getState().notebooks.map((n) => [n.summary.id, n.tree.length]))} known ${JSON.stringify(d.ctl.getState().known)} share ${JSON.stringify(d.ctl.share(nb)?.phase)}`);
      if (roll < 0.35) {
        if (!d.ctl.getState().mirror || d.ctl.getState().opened?.notebookId !== nb) await d.ctl.selectPage(pick(ps).id);
        await type(d, `${d.name} ${step}`);
        typed.push(`${d.name} ${step}`);
      } else if (roll < 0.5) await d.ctl.selectPage(pick(ps).id);
      else if (roll < 0.62) await d.ctl.createPage();
      else if (roll < 0.72) await d.ctl.rename(pick(ps).id, `${d.name}'s page ${step}`);
      else if (roll < 0.78) {
        const m = d.ctl.getState().mirror;
        if (m && d.ctl.getState().opened?.notebookId === nb) {
          const id = (await d.ctl.storeBlob(Uint8Array.from([step, i, 1, 2, 3]), 'image/png')) as unknown as string;
          pictures.push(id);
          await appendBlock(m.doc, 'image', { attrs: { blob: id } });
        }
      } else if (roll < 0.9) {
        online[i] = !online[i];
        d.sync.setOnline(online[i]);
      } else if (roll < 0.95) {
        devs[i] = await restart(d);
        online[i] = true;
      }
      await sleep(Math.floor(rnd() * 25));
    }
    await healed(devs, nb);
    // Nothing typed anywhere is lost.
    const all = Object.values((await contents(devs[0], nb)).pages).flat();
    expect(typed.filter((t) => !all.includes(t))).toEqual([]);
    // Every picture reaches every device, from its store or from the relay.
    for (const d of devs) {
      for (const id of pictures) {
        const bytes = (await d.store.getBlob(nb, id)) ?? (await d.sync.engineFor(nb)?.fetchBlob(id));
        expect(bytes, `${d.name} lacks picture ${id}`).toBeDefined();
      }
    }
    for (const d of devs) expect(d.ctl.share(nb)?.phase).toBe('synced');
    for (const d of devs) await shutDown(d);
    return relay.relay.stats;
  } finally {
    await relay.close();
  }
}

describe.runIf(built)('devices through the loopback relay', () => {
  beforeEach(() => void vi.spyOn(console, 'warn').mockImplementation(() => {}));
  afterEach(() => vi.restoreAllMocks());

  it.each([1, 2, ...Array.from({ length: EXTRA }, (_, k) => 100 + k)])('three devices converge after random concurrent work (seed %i)', async (seed) => {
    await run(seed, seed < 100 ? 40 : 150);
  }, 120_000);

  it.each([
    ['replayed', { replay: 0.3 }],
    ['reordered', { reorder: 0.3 }],
    ['flipped', { flip: 0.3 }],
    ['truncated', { truncate: 0.3 }],
    ['mixed', { replay: 0.15, reorder: 0.15, flip: 0.15, truncate: 0.15 }],
  ] as const)('a hostile relay: %s frames in the honest stream change nothing', async (name, mode) => {
    const stats = await run(7, 30, { seed: 7, ...mode });
    const mixed = { replayed: stats.replayed, reordered: stats.reordered, flipped: stats.flipped, truncated: stats.truncated };
    for (const [k, n] of Object.entries(mixed)) if (name === k || name === 'mixed') expect(n, k).toBeGreaterThan(0);
  }, 120_000);

  it('forged envelopes are never imported and leave roles and phases as they were', async () => {
    const relay = await startRelay();
    const { devs, nb } = await trio(relay.url, ['edit', 'read']);
    const [a, b, c] = devs;
    const sharing = a.ctl.share(nb)!.notebook!;
    const keysOf = async (d: Device) => signerOf((await d.store.getMeta('sync:deviceKeys')) as Uint8Array);
    const [bob, cy] = [await keysOf(b), await keysOf(c)];
    const stranger = signerOf(Uint8Array.from([...Buffer.from('VNDK'), 1, ...Array.from({ length: 64 }, (_, k) => k)]));
    const wrongKey = { ...stranger, device: bob.device };
    const zero = '0'.repeat(32);
    const body = Uint8Array.from({ length: 64 }, (_, k) => k * 3);
    const head = parseMemberList(parseEnvelope(relay.relay.lists(sharing).at(-1)!).body);
    const seq = (relay.relay.docs(sharing).get(zero) ?? 0) + 1;
    const forged = [
      // signed by a key that is not the author's
      frames.deliver(seq, buildEnvelope(wrongKey, { notebook: sharing, kind: KIND.update, body })),
      // a device that is no member, signing correctly
      frames.deliver(seq, buildEnvelope(stranger, { notebook: sharing, kind: KIND.update, body })),
      // a member list in which the edit member made itself the owner
      frames.envelope(9, buildEnvelope(bob, {
        notebook: sharing, kind: KIND.memberList, epoch: head.epoch,
        body: writeMemberList({ notebook: sharing, version: head.version + 1, epoch: head.epoch, members: [{ device: bob.device, ed: bob.publicKey, role: ROLE.owner }] }),
      })),
      // a key wrap from the read member
      frames.envelope(10, buildEnvelope(cy, { notebook: sharing, kind: KIND.keyWrap, body: Uint8Array.from([...Buffer.from(a.sync.device!, 'hex'), ...new Uint8Array(32), 48, ...new Uint8Array(48)]) })),
    ];
    for (const f of forged) relay.relay.inject(sharing, f);
    await type(a, 'after the forgeries');
    await healed([a, b, c], nb);
    for (const d of [a, b, c]) {
      const v = d.ctl.share(nb)!;
      expect(v.phase).toBe('synced');
      expect(Object.fromEntries((v.members as { device: string; role: string }[]).map((m) => [m.device, m.role]))).toEqual({
        [a.sync.device!]: 'owner', [b.sync.device!]: 'edit', [c.sync.device!]: 'read',
      });
    }
    expect(JSON.stringify((await contents(b, nb)).pages)).toContain('after the forgeries');
    expect(console.warn).toHaveBeenCalled();
    for (const d of [a, b, c]) await shutDown(d);
    await relay.close();
  }, 60_000);

  it('after a removal the others converge and the removed device gets nothing new', async () => {
    const relay = await startRelay();
    const { devs, nb } = await trio(relay.url, ['edit', 'edit']);
    const [a, b, c] = devs;
    const before = await contents(c, nb);
    await a.ctl.removeMember(nb, c.sync.device!);
    await until('Cy removed', () => c.ctl.share(nb)?.phase === 'removed');
    expect(c.ctl.sharedReadOnly(nb)).toBe(true);
    await type(a, 'after the removal');
    await b.ctl.selectNotebook(nb);
    await b.ctl.createPage();
    await type(b, 'Bob after the removal');
    await healed([a, b], nb);
    expect(JSON.stringify((await contents(a, nb)).pages)).toContain('Bob after the removal');
    expect(await contents(c, nb)).toEqual(before);
    for (const d of [a, b, c]) await shutDown(d);
    await relay.close();
  }, 60_000);

  it('stopping: the owner keeps the notebook alone, the member is told and keeps its copy', async () => {
    const relay = await startRelay();
    const a = await device('Ann', relay.url);
    const b = await device('Bob', relay.url);
    const nb = await share(a);
    await join(a, b, nb, 'edit');
    await healed([a, b], nb);
    const kept = await contents(b, nb);
    const sharing = a.ctl.share(nb)!.notebook!;
    await a.ctl.stopSharing(nb);
    await until('Bob told', () => b.ctl.getState().shareNotice[nb] === 'stopped');
    await until('Ann alone', () => a.ctl.share(nb) === null && !a.sync.isShared(nb));
    expect(await contents(b, nb)).toEqual(kept);
    // The relay holds nothing of it any more.
    expect(relay.relay.lists(sharing)).toEqual([]);
    for (const d of [a, b]) await shutDown(d);
    await relay.close();
  }, 60_000);

  it('a joined device holds the adopted notebook across a restart, offline too, and edits go both ways', async () => {
    const relay = await startRelay();
    const a = await device('Ann', relay.url);
    let b = await device('Bob', relay.url);
    const nb = await share(a);
    await type(a, 'before the join');
    await join(a, b, nb, 'edit');
    await healed([a, b], nb);
    relay.relay.offline = true;
    relay.relay.dropAll();
    b = await restart(b);
    // Nothing comes from the relay now: what shows is what Bob stored.
    expect(await contents(b, nb)).toEqual(await contents(a, nb));
    relay.relay.offline = false;
    await until('Bob back online', () => b.ctl.share(nb)?.phase === 'synced', 40_000);
    await b.ctl.selectNotebook(nb);
    await b.ctl.selectPage(b.ctl.getState().page!);
    await type(b, 'from Bob');
    await type(a, 'from Ann');
    await healed([a, b], nb);
    expect(JSON.stringify((await contents(a, nb)).pages)).toMatch(/from Ann.*from Bob|from Bob.*from Ann/);
    for (const d of [a, b]) await shutDown(d);
    await relay.close();
  }, 60_000);
});
