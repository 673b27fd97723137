// Direct writes into a page replica: a task's tick, and the canvas and ink a
// moved page takes along.
import type { EngineContainers } from './types';

interface Container {
  kind(): string;
}
interface MapLike extends Container {
  get(key: string): unknown;
  set(key: string, value: unknown): void;
  setContainer<C>(key: string, child: C): C;
  keys(): string[];
}
interface ListLike extends Container {
  readonly length: number;
  get(index: number): unknown;
  insert(index: number, value: unknown): void;
  insertContainer<C>(index: number, child: C): C;
  delete(index: number, len: number): void;
}
interface DocLike {
  getMap(name: string): unknown;
  getList(name: string): unknown;
  getMovableList(name: string): unknown;
}

const kindOf = (v: unknown): string | null =>
  v !== null && typeof v === 'object' && typeof (v as Container).kind === 'function' ? (v as Container).kind() : null;
const isMap = (v: unknown): v is MapLike => kindOf(v) === 'Map';
const isList = (v: unknown): v is ListLike => kindOf(v) === 'List' || kindOf(v) === 'MovableList';

/** Sets "checked" on the element at the child-index path; false when the path leads nowhere. */
export function setCheckedAt(docMap: unknown, path: readonly unknown[], value: boolean, engine: EngineContainers): boolean {
  if (!isMap(docMap) || path.length === 0) return false;
  let node: MapLike = docMap;
  for (const index of path) {
    if (typeof index !== 'number' || !Number.isInteger(index) || index < 0) return false;
    const children = node.get('children');
    if (!isList(children) || index >= children.length) return false;
    const child = children.get(index);
    if (!isMap(child)) return false;
    node = child;
  }
  let attrs = node.get('attributes');
  if (!isMap(attrs)) attrs = node.setContainer('attributes', new engine.MavoMap());
  (attrs as MapLike).set('checked', value);
  return true;
}

/** A new, empty container of the same kind as `v`. */
function fresh(v: unknown, engine: EngineContainers): unknown {
  const k = kindOf(v);
  return k === 'Map' ? new engine.MavoMap() : k === 'MovableList' ? new engine.MavoMovableList() : new engine.MavoList();
}

function copyValue(v: unknown, attach: (child: unknown) => unknown, plain: (value: unknown) => void, engine: EngineContainers): void {
  if (isMap(v)) copyMap(v, attach(fresh(v, engine)) as MapLike, engine);
  else if (isList(v)) copyList(v, attach(fresh(v, engine)) as ListLike, engine);
  else if (!engine.isContainer(v)) plain(v);
}

function copyMap(from: MapLike, to: MapLike, engine: EngineContainers): MapLike {
  for (const key of from.keys()) copyValue(from.get(key), (c) => to.setContainer(key, c), (v) => to.set(key, v), engine);
  return to;
}

function copyList(from: ListLike, to: ListLike, engine: EngineContainers): ListLike {
  for (let i = 0; i < from.length; i++) copyValue(from.get(i), (c) => to.insertContainer(to.length, c), (v) => to.insert(to.length, v), engine);
  return to;
}

/** Copies the canvas list, the ink list and the "canvas" flag of one page replica into another. */
export function copyPageExtras(from: DocLike, to: DocLike, engine: EngineContainers): void {
  const flag = (from.getMap('meta') as MapLike).get('canvas');
  if (flag !== undefined && !engine.isContainer(flag)) (to.getMap('meta') as MapLike).set('canvas', flag);
  for (const get of [(d: DocLike) => d.getMovableList('canvas'), (d: DocLike) => d.getList('ink')]) {
    const src = get(from) as ListLike;
    const dst = get(to) as ListLike;
    if (dst.length) dst.delete(0, dst.length);
    copyList(src, dst, engine);
  }
}
