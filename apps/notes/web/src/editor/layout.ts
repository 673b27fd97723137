// The page's content in the replica: one map per element ({"nodeName",
// "attributes", "children"}), one text container per run of adjacent text
// nodes whose marks are its styles (value = the mark's attributes without
// nulls). Positions given to the engine are UTF-16 units; it keeps code points.
import { Fragment, Mark, type Node as PMNode, type Schema } from 'prosemirror-model';
import { mavoApi, type Mavo } from './mavo';

type MavoMap = Mavo.MavoMap;
type MavoList = Mavo.MavoList;
type MavoText = Mavo.MavoText;
type Value = Mavo.Value;

export interface JsonNode {
  type: string;
  attrs?: Record<string, unknown>;
  content?: JsonNode[];
  text?: string;
  marks?: { type: string; attrs?: Record<string, unknown> }[];
}

/** The value without null members (recursively), as the layout stores it. */
export function withoutNulls(v: unknown): unknown {
  if (Array.isArray(v)) return v.map(withoutNulls);
  if (v && typeof v === 'object' && !(v instanceof Uint8Array)) {
    const out: Record<string, unknown> = {};
    for (const [k, x] of Object.entries(v)) if (x !== null && x !== undefined) out[k] = withoutNulls(x);
    return out;
  }
  return v;
}

/** The editor JSON of a node as the host reads it back: no nulls, no empty attribute objects. */
export function hostJson(node: PMNode): JsonNode {
  const strip = (j: JsonNode): JsonNode => {
    const out: JsonNode = { ...j };
    const attrs = j.attrs ? (withoutNulls(j.attrs) as Record<string, unknown>) : undefined;
    if (attrs && Object.keys(attrs).length) out.attrs = attrs;
    else delete out.attrs;
    if (j.marks) out.marks = j.marks.map((m) => strip(m as JsonNode) as { type: string; attrs?: Record<string, unknown> });
    if (j.content) out.content = j.content.map(strip);
    return out;
  };
  return strip(node.toJSON() as JsonNode);
}

export function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== typeof b || a === null || b === null || typeof a !== 'object') return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a as object), kb = Object.keys(b as object);
  if (ka.length !== kb.length) return false;
  return ka.every((k) => sameValue((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k]));
}

const isMap = (v: unknown): v is MavoMap => mavoApi().isContainer(v) && (v as MavoMap).kind() === 'Map';
const isList = (v: unknown): v is MavoList => mavoApi().isContainer(v) && (v as MavoList).kind() === 'List';
const isText = (v: unknown): v is MavoText => mavoApi().isContainer(v) && (v as MavoText).kind() === 'Text';

function markValue(mark: Mark): Value {
  return withoutNulls(mark.attrs) as Value;
}

/** Writes a run of text nodes into a new text container at index. */
function writeRun(list: MavoList, index: number, run: PMNode[]): void {
  const { MavoText } = mavoApi();
  const text = list.insertContainer(index, new MavoText());
  text.insert(0, run.map((n) => n.text ?? '').join(''));
  let s = 0;
  for (const n of run) {
    const len = n.text?.length ?? 0;
    if (len > 0) for (const m of n.marks) text.mark({ start: s, end: s + len }, m.type.name, markValue(m));
    s += len;
  }
}

/** Writes nodes into list from index; returns the index after the last entry. */
export function writeChildren(list: MavoList, index: number, nodes: readonly PMNode[]): number {
  let p = index;
  for (let i = 0; i < nodes.length; ) {
    if (nodes[i].isText) {
      let j = i;
      while (j < nodes.length && nodes[j].isText) j++;
      writeRun(list, p++, nodes.slice(i, j));
      i = j;
    } else {
      writeElement(list.insertContainer(p++, new (mavoApi().MavoMap)()), nodes[i]);
      i++;
    }
  }
  return p;
}

function writeAttrs(attrs: MavoMap, node: PMNode): void {
  for (const k of Object.keys(node.attrs).sort()) {
    const v = node.attrs[k];
    if (v !== null && v !== undefined) attrs.set(k, withoutNulls(v) as Value);
  }
}

function writeElement(map: MavoMap, node: PMNode): void {
  const { MavoMap, MavoList } = mavoApi();
  map.set('nodeName', node.type.name);
  writeAttrs(map.setContainer('attributes', new MavoMap()), node);
  const children = map.setContainer('children', new MavoList());
  writeChildren(children, 0, fragmentNodes(node.content));
}

export function fragmentNodes(f: Fragment): PMNode[] {
  const out: PMNode[] = [];
  f.forEach((n) => out.push(n));
  return out;
}

/** How each mark's style expands at its ends: after its end, unless the mark is not inclusive. */
export function configTextStyles(replica: Mavo.MavoDoc, schema: Schema): void {
  const styles: Mavo.TextStyleConfig = {};
  for (const [name, type] of Object.entries(schema.marks)) styles[name] = { expand: type.spec.inclusive === false ? 'none' : 'after' };
  replica.configTextStyle(styles);
}

/** Writes the whole document into the root map, replacing what it held. */
export function writeReplica(doc: Mavo.MavoDoc, content: PMNode): void {
  configTextStyles(doc, content.type.schema);
  const root = doc.getMap('doc');
  const { MavoMap, MavoList } = mavoApi();
  root.set('nodeName', 'doc');
  if (!isMap(root.get('attributes'))) root.setContainer('attributes', new MavoMap());
  let children = root.get('children');
  if (!isList(children)) children = root.setContainer('children', new MavoList());
  const list = children as MavoList;
  if (list.length) list.delete(0, list.length);
  writeChildren(list, 0, fragmentNodes(content.content));
}

// ---- reading ----

type Deep = Mavo.DeepRead;
type Runs = { insert: string; attributes?: Record<string, Value> }[];

/** The entry as a container read whole, or null for a plain value. */
function deepOf(e: unknown): Deep | null {
  return e && typeof e === 'object' && mavoApi().isContainer((e as Deep).container) ? (e as Deep) : null;
}

const deepKind = (d: Deep | null, kind: string) => d !== null && d.container.kind() === kind;

/** A deep read as its container's toJSON() gives it. */
function plainOf(e: unknown): unknown {
  const d = deepOf(e);
  if (!d) return e;
  if (deepKind(d, 'Text')) return (d.value as Runs).map((r) => r.insert).join('');
  if (Array.isArray(d.value)) return d.value.map(plainOf);
  if (deepKind(d, 'Map')) {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(d.value as Record<string, unknown>)) out[k] = plainOf(v);
    return out;
  }
  return d.value;
}

/** What the host reads back of an element map: editor JSON without nulls, marks by name. */
export function readLayout(map: MavoMap | Deep, flags?: { odd: boolean }): JsonNode {
  return layoutOf(mavoApi().isContainer(map) ? map._readDeep() : map, flags);
}

function layoutOf(node: Deep, flags?: { odd: boolean }): JsonNode {
  const entries = (deepKind(node, 'Map') ? node.value : {}) as Record<string, unknown>;
  const name = entries.nodeName;
  const out: JsonNode = { type: typeof name === 'string' ? name : '' };
  const attrs = deepOf(entries.attributes);
  if (deepKind(attrs, 'Map')) {
    const v = plainOf(attrs) as Record<string, unknown>;
    if (Object.keys(v).length) out.attrs = withoutNulls(v) as Record<string, unknown>;
  } else if (flags) flags.odd = true;
  const children = deepOf(entries.children);
  const content: JsonNode[] = [];
  if (deepKind(children, 'List')) {
    let lastText = false;
    for (const e of children!.value as unknown[]) {
      const c = deepOf(e);
      const text = deepKind(c, 'Text');
      if (flags && text && lastText) flags.odd = true;
      lastText = text;
      if (deepKind(c, 'Map')) content.push(layoutOf(c!, flags));
      else if (text) {
        for (const item of c!.value as Runs) {
          if (!item.insert) continue;
          const node: JsonNode = { type: 'text', text: item.insert };
          const marks = Object.entries(item.attributes ?? {}).filter(([, v]) => v !== null)
            .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
            .map(([type, v]) => (v && typeof v === 'object' && !Array.isArray(v) && Object.keys(v).length ? { type, attrs: v as Record<string, unknown> } : { type }));
          if (marks.length) node.marks = marks;
          // A removed style leaves its own run behind; the editor sees one text.
          const prev = content[content.length - 1];
          if (prev && prev.type === 'text' && sameValue(prev.marks ?? [], node.marks ?? [])) prev.text += node.text!;
          else content.push(node);
        }
      } else {
        if (flags) flags.odd = true;
        if (typeof e === 'string' && e) content.push({ type: 'text', text: e });
      }
    }
  } else if (flags) flags.odd = true;
  if (content.length) out.content = content;
  return out;
}

function plainText(j: JsonNode): string {
  if (j.type === 'text') return j.text ?? '';
  if (j.type === 'hardBreak') return '\n';
  if (j.type === 'pageLink' && typeof j.attrs?.title === 'string') return j.attrs.title;
  return (j.content ?? []).map(plainText).join('');
}

function buildMarks(schema: Schema, j: JsonNode, parent: PMNode['type']): readonly Mark[] {
  let set: readonly Mark[] = Mark.none;
  for (const m of j.marks ?? []) {
    const type = schema.marks[m.type];
    if (!type || !parent.allowsMarkType(type)) continue;
    try { set = type.create(m.attrs ?? null).addToSet(set); } catch { /* attributes that do not fit */ }
  }
  return set;
}

function attrsFor(type: PMNode['type'], raw: Record<string, unknown> | undefined): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const k of Object.keys(type.spec.attrs ?? {})) if (raw && k in raw) out[k] = raw[k];
  return out;
}

/** A node of the schema for stored JSON: what fits no rule shows in the nearest fitting form. */
function buildNode(schema: Schema, j: JsonNode, parent: PMNode['type']): PMNode[] {
  if (j.type === 'text') {
    if (!parent.inlineContent || !j.text) return [];
    return [schema.text(j.text, buildMarks(schema, j, parent))];
  }
  const type = schema.nodes[j.type];
  if (type && type.name !== 'doc' && type.name !== 'text') {
    const kids: PMNode[] = [];
    for (const c of j.content ?? []) kids.push(...buildNode(schema, c, type));
    const attrs = attrsFor(type, j.attrs);
    try {
      const node = type.createChecked(attrs, Fragment.fromArray(kids));
      if (parent.contentMatch.matchType(type) || parent.spec.content?.includes(type.spec.group ?? '\0')) return [node];
      if (parent.inlineContent) return [schema.text(node.textContent || ' ')].filter((n) => n.text);
    } catch {
      const filled = type.createAndFill(attrs, Fragment.fromArray(kids));
      if (filled) return [filled];
    }
  }
  // Unknown or unfitting: its text, as a paragraph at block level.
  const text = plainText(j);
  if (parent.inlineContent) return text ? [schema.text(text.replace(/\n/g, ' '))] : [];
  return [schema.nodes.paragraph.create(null, text ? schema.text(text) : null)];
}

/** Editor JSON from outside (a conversion, a controller's content) as a document of the schema. */
export function docFromJson(schema: Schema, json: unknown): PMNode {
  const j = json && typeof json === 'object' ? (json as JsonNode) : { type: 'doc' };
  const blocks: PMNode[] = [];
  for (const c of Array.isArray(j.content) ? j.content : []) if (c && typeof c === 'object') blocks.push(...buildNode(schema, c, schema.nodes.doc));
  if (!blocks.length) blocks.push(schema.nodes.paragraph.create());
  return schema.nodes.doc.create(null, blocks);
}

export interface ReadBlock {
  node: PMNode;
  /** The stored form is not what the editor would write: rewrite it only when the user edits it. */
  foreign: boolean;
}

/** One top-level block of the replica (its map, or the map read whole). */
export function readBlock(schema: Schema, map: MavoMap | Deep): ReadBlock {
  const flags = { odd: false };
  const json = readLayout(map, flags);
  const built = buildNode(schema, json, schema.nodes.doc);
  const node = built.length === 1 ? built[0] : schema.nodes.paragraph.create(null, built.length ? schema.text(built.map((n) => n.textContent).join(' ') || ' ') : null);
  const foreign = flags.odd || !sameValue(hostJson(node), json);
  return { node, foreign };
}

export interface ReadDoc {
  doc: PMNode;
  /** Per top-level block of doc: its map, whether it is foreign, and its index in the root's list (-1: not stored). */
  maps: (MavoMap | null)[];
  foreign: boolean[];
  slots: number[];
}

/** The root map's list of top-level blocks, when it has one. */
export function rootList(doc: Mavo.MavoDoc): MavoList | null {
  const c = doc.getMap('doc').get('children');
  return isList(c) ? c : null;
}

/** The whole page from the replica's root map "doc". */
export function readReplica(doc: Mavo.MavoDoc, schema: Schema): ReadDoc {
  // One read of the whole page: a call per block costs more than the block.
  const root = doc.getMap('doc')._readDeep();
  const list = deepOf((root.value as Record<string, unknown>).children);
  const children = deepKind(list, 'List') ? (list!.value as unknown[]) : null;
  const out: ReadDoc = { doc: schema.nodes.doc.create(), maps: [], foreign: [], slots: [] };
  const nodes: PMNode[] = [];
  if (children) {
    for (let i = 0; i < children.length; i++) {
      const c = deepOf(children[i]);
      // The host reads nothing of a plain value here; neither does the editor.
      if (!deepKind(c, 'Map')) continue;
      const b = readBlock(schema, c!);
      out.maps.push(c!.container as MavoMap);
      out.foreign.push(b.foreign);
      out.slots.push(i);
      nodes.push(b.node);
    }
  }
  if (!nodes.length) {
    nodes.push(schema.nodes.paragraph.create());
    out.maps.push(null);
    out.foreign.push(true);
    out.slots.push(-1);
  }
  out.doc = schema.nodes.doc.create(null, nodes);
  return out;
}

export { isMap, isList, isText };
