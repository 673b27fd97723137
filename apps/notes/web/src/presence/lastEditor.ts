import { mavoApi, type Mavo } from '../editor/mavo';

/** How far back the search for a block's last editor looks. */
export const LAST_EDITOR_DEPTH = 3000;
/** The peer of a page's genesis: its content is nobody's edit. */
const GENESIS_PEER = '0';

/** The containers of the top-level block at index: its map and everything nested in it. */
export function blockContainers(replica: Mavo.MavoDoc, index: number): Set<string> {
  const out = new Set<string>();
  const { isContainer } = mavoApi();
  const children = replica.getMap('doc').get('children');
  if (!isContainer(children) || (children as Mavo.MavoList).kind() !== 'List') return out;
  const top = (children as Mavo.MavoList).get(index);
  const visit = (c: unknown) => {
    if (!isContainer(c)) return;
    const box = c as Mavo.MavoMap | Mavo.MavoList;
    if (out.has(box.id)) return;
    out.add(box.id);
    const kind = box.kind();
    if (kind === 'Map') for (const k of (box as Mavo.MavoMap).keys()) visit((box as Mavo.MavoMap).get(k));
    else if (kind === 'List' || kind === 'MovableList') {
      const list = box as Mavo.MavoList;
      for (let i = 0; i < list.length; i++) visit(list.get(i));
    }
  };
  visit(top);
  return out;
}

/** The peer and time (ms) of the latest change among the recent ones that touched the block, or null. */
export function lastEditorOf(replica: Mavo.MavoDoc, index: number, depth = LAST_EDITOR_DEPTH): { peer: string; at: number } | null {
  const mine = blockContainers(replica, index);
  if (mine.size === 0) return null;
  const changes: Mavo.Change[] = [];
  for (const list of replica.getAllChanges().values()) changes.push(...list);
  changes.sort((a, b) => b.lamport - a.lamport);
  for (const ch of changes.slice(0, depth)) {
    if (String(ch.peer) === GENESIS_PEER) continue;
    const touched = replica.getChangedContainersIn({ peer: ch.peer, counter: ch.counter }, ch.length);
    if (touched.some((id) => mine.has(id))) return { peer: String(ch.peer), at: ch.timestamp * 1000 };
  }
  return null;
}
