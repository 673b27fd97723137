// Keeps a replica's root map "doc" and an editor document in step: local
// transactions become edits of the blocks they changed, remote batches
// rebuild only the blocks their paths reach.
import { Fragment, type Node as PMNode, type Schema } from 'prosemirror-model';
import type { Mavo } from './mavo';
import {
  fragmentNodes, isList, isMap, isText, readBlock, readReplica, rootList, sameValue, withoutNulls, writeChildren, writeReplica,
} from './layout';
export { configTextStyles } from './layout';

type MavoMap = Mavo.MavoMap;
type MavoList = Mavo.MavoList;
type MavoText = Mavo.MavoText;
type Value = Mavo.Value;

/** The stretch of top-level blocks that differs between two documents, by identity. */
export function changedRange(a: PMNode, b: PMNode): { start: number; endA: number; endB: number } | null {
  const na = a.childCount, nb = b.childCount;
  let s = 0;
  while (s < na && s < nb && a.child(s) === b.child(s)) s++;
  if (s === na && s === nb) return null;
  let ea = na, eb = nb;
  while (ea > s && eb > s && a.child(ea - 1) === b.child(eb - 1)) { ea--; eb--; }
  return { start: s, endA: ea, endB: eb };
}

function children(map: MavoMap): MavoList | null {
  const c = map.get('children');
  return isList(c) ? c : null;
}

function rewriteList(list: MavoList, nodes: PMNode[]): void {
  if (list.length) list.delete(0, list.length);
  writeChildren(list, 0, nodes);
}

// UTF-16 bounds that never split a surrogate pair.
const isHigh = (c: number) => c >= 0xd800 && c <= 0xdbff;
const isLow = (c: number) => c >= 0xdc00 && c <= 0xdfff;

type Styles = Record<string, Value>;

function runStyles(run: PMNode[]): { len: number; styles: Styles }[] {
  return run.map((n) => {
    const styles: Styles = {};
    for (const m of n.marks) styles[m.type.name] = withoutNulls(m.attrs) as Value;
    return { len: n.text!.length, styles };
  });
}

/** Makes a text container hold exactly the run: a text edit over the differing middle, then marks. */
export function updateText(text: MavoText, run: PMNode[]): void {
  const want = run.map((n) => n.text).join('');
  const have = text.toString();
  if (want !== have) {
    let p = 0;
    const max = Math.min(want.length, have.length);
    while (p < max && want.charCodeAt(p) === have.charCodeAt(p)) p++;
    if (p > 0 && isHigh(have.charCodeAt(p - 1))) p--;
    let q = 0;
    while (q < max - p && want.charCodeAt(want.length - 1 - q) === have.charCodeAt(have.length - 1 - q)) q++;
    if (q > 0 && isLow(have.charCodeAt(have.length - q))) q--;
    if (have.length - p - q > 0) text.delete(p, have.length - p - q);
    if (want.length - p - q > 0) text.insert(p, want.slice(p, want.length - q));
  }
  // Inserted text took its neighbours' styles by the expand rules; set what differs.
  const cur = text.toDelta().map((d) => ({ len: d.insert.length, styles: (d.attributes ?? {}) as Styles }));
  const wantRuns = runStyles(run);
  const ops = new Map<string, { start: number; end: number; value: Value | undefined }[]>();
  let i = 0, j = 0, ci = 0, wj = 0, pos = 0;
  while (i < cur.length && j < wantRuns.length) {
    const end = Math.min(ci + cur[i].len, wj + wantRuns[j].len);
    const c = cur[i].styles, w = wantRuns[j].styles;
    for (const key of new Set([...Object.keys(c), ...Object.keys(w)])) {
      const cv = c[key] ?? null, wv = key in w ? w[key] : undefined;
      const needed = wv === undefined ? cv !== null : !sameValue(cv, wv);
      if (!needed) continue;
      const list = ops.get(key) ?? [];
      const last = list[list.length - 1];
      if (last && last.end === pos && sameValue(last.value, wv)) last.end = end;
      else list.push({ start: pos, end, value: wv });
      ops.set(key, list);
    }
    pos = end;
    if (end === ci + cur[i].len) { ci += cur[i].len; i++; }
    if (end === wj + wantRuns[j].len) { wj += wantRuns[j].len; j++; }
  }
  for (const [key, list] of ops) {
    for (const r of list) {
      if (r.value === undefined) text.unmark({ start: r.start, end: r.end }, key);
      else text.mark({ start: r.start, end: r.end }, key, r.value);
    }
  }
}

/** Splits inline content into the runs between atoms, and the atoms. */
function inlineParts(node: PMNode): { runs: PMNode[][]; atoms: PMNode[] } {
  const runs: PMNode[][] = [[]];
  const atoms: PMNode[] = [];
  node.forEach((c) => {
    if (c.isText) runs[runs.length - 1].push(c);
    else { atoms.push(c); runs.push([]); }
  });
  return { runs, atoms };
}

const sameRun = (a: PMNode[], b: PMNode[]) => a.length === b.length && a.every((n, i) => n === b[i] || n.eq(b[i]));

function updateInline(list: MavoList, a: PMNode, b: PMNode): void {
  const pa = inlineParts(a), pb = inlineParts(b);
  if (pa.atoms.length !== pb.atoms.length || pa.atoms.some((x, i) => !x.eq(pb.atoms[i]))) return rewriteList(list, fragmentNodes(b.content));
  // The stored entries between atoms: one text container or none per gap.
  const gaps: { at: number; text: MavoText | null }[] = [{ at: 0, text: null }];
  for (let i = 0; i < list.length; i++) {
    const c = list.get(i);
    const gap = gaps[gaps.length - 1];
    if (isText(c) && !gap.text) gap.text = c;
    else if (isMap(c)) gaps.push({ at: i + 1, text: null });
    else return rewriteList(list, fragmentNodes(b.content));
  }
  if (gaps.length !== pb.runs.length) return rewriteList(list, fragmentNodes(b.content));
  for (let g = gaps.length - 1; g >= 0; g--) {
    if (sameRun(pa.runs[g], pb.runs[g])) continue;
    const text = gaps[g].text;
    if (text) updateText(text, pb.runs[g]);
    else if (pb.runs[g].length) writeChildren(list, gaps[g].at, pb.runs[g]);
  }
}

/** Brings an element map from a to b (same type); false when its layout does not allow it. */
function updateNode(map: MavoMap, a: PMNode, b: PMNode): boolean {
  const attrs = map.get('attributes');
  const list = children(map);
  if (!isMap(attrs) || !list) return false;
  for (const k of new Set([...Object.keys(a.attrs), ...Object.keys(b.attrs)])) {
    const bv = b.attrs[k] ?? null;
    if (sameValue(a.attrs[k] ?? null, bv)) continue;
    if (bv === null) attrs.delete(k);
    else attrs.set(k, withoutNulls(bv) as Value);
  }
  if (a.content === b.content) return true;
  if (b.inlineContent) updateInline(list, a, b);
  else updateBlocks(list, a.content, b.content);
  return true;
}

function updateBlocks(list: MavoList, fa: Fragment, fb: Fragment): void {
  const nb = fragmentNodes(fb);
  if (list.length !== fa.childCount) return rewriteList(list, nb);
  const na = fragmentNodes(fa);
  let s = 0;
  while (s < na.length && s < nb.length && na[s] === nb[s]) s++;
  let ea = na.length, eb = nb.length;
  while (ea > s && eb > s && na[ea - 1] === nb[eb - 1]) { ea--; eb--; }
  const k = Math.min(ea - s, eb - s);
  for (let i = 0; i < k; i++) {
    const at = s + i;
    const c = list.get(at);
    if (!(isMap(c) && na[at].type === nb[at].type && updateNode(c, na[at], nb[at]))) {
      list.delete(at, 1);
      writeChildren(list, at, [nb[at]]);
    }
  }
  if (ea - s > k) list.delete(s + k, ea - s - k);
  if (eb - s > k) writeChildren(list, s + k, nb.slice(s + k, eb));
}

export interface RemoteChange {
  doc: PMNode;
  /** The top-level stretch to replace in the old document, and its new blocks. */
  from: number;
  to: number;
  nodes: PMNode[];
}

export class ReplicaSync {
  doc: PMNode;
  private maps: (MavoMap | null)[] = [];
  private foreign: boolean[] = [];
  private slots: number[] = [];

  constructor(readonly replica: Mavo.MavoDoc, readonly schema: Schema) {
    this.doc = this.rebuildAll();
  }

  /** Reads the whole page afresh. */
  rebuildAll(): PMNode {
    const r = readReplica(this.replica, this.schema);
    this.maps = r.maps;
    this.foreign = r.foreign;
    this.slots = r.slots;
    this.doc = r.doc;
    return r.doc;
  }

  /** The stored map of top-level block i. */
  blockMap(i: number): MavoMap | null {
    return this.maps[i] ?? null;
  }

  /** Whether the top-level block i came in a form the editor does not write. */
  isForeign(i: number): boolean {
    return this.foreign[i] ?? false;
  }

  /** Writes what changed from the last known document to next (the caller commits). */
  local(next: PMNode): void {
    const old = this.doc;
    this.doc = next;
    const range = changedRange(old, next);
    if (!range) return;
    const list = rootList(this.replica);
    if (!list || this.slots.includes(-1) || this.maps.length !== old.childCount) {
      writeReplica(this.replica, next);
      const l = rootList(this.replica)!;
      this.maps = fragmentNodes(next.content).map((_, i) => l.get(i) as MavoMap);
      this.foreign = this.maps.map(() => false);
      this.slots = this.maps.map((_, i) => i);
      return;
    }
    const { start: s, endA, endB } = range;
    const k = Math.min(endA - s, endB - s);
    for (let i = s; i < s + k; i++) {
      const a = old.child(i), b = next.child(i), m = this.maps[i];
      if (!this.foreign[i] && m && a.type === b.type && updateNode(m, a, b)) continue;
      const at = this.slots[i];
      list.delete(at, 1);
      writeChildren(list, at, [b]);
      this.maps[i] = list.get(at) as MavoMap;
      this.foreign[i] = false;
    }
    if (endA - s > k) {
      // Removed blocks, from the back so that earlier slots stay valid.
      const gone = this.slots.slice(s + k, endA);
      for (let g = gone.length - 1; g >= 0; g--) list.delete(gone[g], 1);
      this.maps.splice(s + k, gone.length);
      this.foreign.splice(s + k, gone.length);
      this.slots.splice(s + k, gone.length);
      for (let i = s + k; i < this.slots.length; i++) {
        let below = 0;
        while (below < gone.length && gone[below] < this.slots[i]) below++;
        this.slots[i] -= below;
      }
    }
    if (endB - s > k) {
      const add = fragmentNodes(next.content).slice(s + k, endB);
      const at = s + k < this.slots.length ? this.slots[s + k] : list.length;
      writeChildren(list, at, add);
      for (let i = s + k; i < this.slots.length; i++) this.slots[i] += add.length;
      this.maps.splice(s + k, 0, ...add.map((_, i) => list.get(at + i) as MavoMap));
      this.foreign.splice(s + k, 0, ...add.map(() => false));
      this.slots.splice(s + k, 0, ...add.map((_, i) => at + i));
    }
  }

  /** Applies an event batch that did not come from the editor; null when the document is unchanged. */
  remote(batch: Mavo.EventBatch): RemoteChange | null {
    const old = this.doc;
    const list = rootList(this.replica);
    let full = !list || this.slots.includes(-1);
    let rootDiff: Extract<Mavo.Diff, { type: 'list' }>['diff'] | null = null;
    const reached = new Set<number>();
    for (const e of batch.events) {
      const p = e.path;
      if (p[0] !== 'doc') continue;
      if (p.length === 1) {
        if (e.diff.type === 'map' && 'children' in e.diff.updated) full = true;
      } else if (p.length === 2 && p[1] === 'children' && e.diff.type === 'list') {
        if (rootDiff) full = true;
        rootDiff = e.diff.diff;
      } else if (p[1] === 'children' && typeof p[2] === 'number') {
        reached.add(p[2]);
      } else if (p[1] !== 'children') {
        // Attributes of the root itself: nothing the editor shows.
      } else full = true;
    }
    if (full) {
      const doc = this.rebuildAll();
      return this.changeFrom(old, doc);
    }
    // Entries of the list before the batch: the editor's block index, or -1.
    const lengthNow = list!.length;
    let oldLength = lengthNow;
    for (const d of rootDiff ?? []) {
      if ('insert' in d) oldLength -= d.insert.length;
      else if ('delete' in d) oldLength += d.delete;
    }
    const before = new Array<number>(Math.max(oldLength, 0)).fill(-1);
    this.slots.forEach((slot, i) => { if (slot < before.length) before[slot] = i; });
    let after: number[];
    if (rootDiff) {
      after = [];
      let at = 0;
      for (const d of rootDiff) {
        if ('retain' in d) { after.push(...before.slice(at, at + d.retain)); at += d.retain; }
        else if ('delete' in d) at += d.delete;
        else for (let n = 0; n < d.insert.length; n++) after.push(-2);
      }
      after.push(...before.slice(at));
    } else after = before;
    if (after.length !== lengthNow) return this.changeFrom(old, this.rebuildAll());
    const nodes: PMNode[] = [];
    const maps: MavoMap[] = [], foreign: boolean[] = [], slots: number[] = [];
    for (let j = 0; j < after.length; j++) {
      const was = after[j];
      if (was >= 0 && !reached.has(j)) {
        nodes.push(old.child(was));
        maps.push(this.maps[was]!);
        foreign.push(this.foreign[was]);
        slots.push(j);
        continue;
      }
      if (was === -1 && !reached.has(j)) continue;
      const c = list!.get(j);
      if (!isMap(c)) continue;
      const b = readBlock(this.schema, c);
      nodes.push(b.node);
      maps.push(c);
      foreign.push(b.foreign);
      slots.push(j);
    }
    if (!nodes.length) {
      nodes.push(this.schema.nodes.paragraph.create());
      maps.length = 0;
      this.maps = [null];
      this.foreign = [true];
      this.slots = [-1];
    } else {
      this.maps = maps;
      this.foreign = foreign;
      this.slots = slots;
    }
    const doc = this.schema.nodes.doc.create(null, nodes);
    this.doc = doc;
    return this.changeFrom(old, doc);
  }

  private changeFrom(old: PMNode, doc: PMNode): RemoteChange | null {
    const r = changedRange(old, doc);
    if (!r) return null;
    let from = 0;
    for (let i = 0; i < r.start; i++) from += old.child(i).nodeSize;
    let to = from;
    for (let i = r.start; i < r.endA; i++) to += old.child(i).nodeSize;
    return { doc, from, to, nodes: fragmentNodes(doc.content).slice(r.start, r.endB) };
  }
}

