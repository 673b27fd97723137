// A host page document and mirrors over it, as the notes engine would serve them.
import type { Node as PMNode } from 'prosemirror-model';
import { TextSelection, type Transaction } from 'prosemirror-state';
import type { EditorView } from 'prosemirror-view';
import api from './engine';
import { editorSchema as schema } from '../../src/editor/schema';
import type { Mavo } from '../../src/editor/mavo';
import { PageMirror, type MirrorHost } from '../../src/editor/mirror';

/** The initial content of every page: one empty paragraph holding one text container, by peer 0. */
export function genesis(): Uint8Array {
  const d = new api.MavoDoc();
  d.setPeerId(0n);
  const root = d.getMap('doc');
  root.set('nodeName', 'doc');
  root.setContainer('attributes', new api.MavoMap());
  const p = root.setContainer('children', new api.MavoList()).insertContainer(0, new api.MavoMap());
  p.set('nodeName', 'paragraph');
  p.setContainer('attributes', new api.MavoMap());
  p.setContainer('children', new api.MavoList()).insertContainer(0, new api.MavoText());
  d.commit('sys:init');
  const bytes = d.export({ mode: 'update' });
  d.free();
  return bytes;
}

export class FakeHost implements MirrorHost {
  readonly doc = new api.MavoDoc();
  readonly genesis = genesis();
  imports: Uint8Array[] = [];
  /** Imports that fail before the next one is accepted. */
  failNext = 0;

  constructor(withGenesis = true) {
    this.doc.setPeerId(99n);
    if (withGenesis) this.doc.import(this.genesis);
  }

  async exportUpdates(_docId: string, vv: Uint8Array): Promise<Uint8Array> {
    return this.doc.export({ mode: 'update', from: vv.length ? api.VersionVector.decode(vv) : undefined });
  }

  async importUpdates(_docId: string, bytes: Uint8Array): Promise<void> {
    if (this.failNext > 0) {
      this.failNext--;
      throw new Error('host refused');
    }
    this.imports.push(bytes);
    this.doc.import(bytes);
  }
}

let peers = 10;
export function openMirror(host: FakeHost, peer = peers++): Promise<PageMirror> {
  return PageMirror.open({ docId: 'page', mirrorPeer: String(peer), mergeIntervalSecs: 1 }, host);
}

export const flush = () => new Promise((r) => setTimeout(r, 0));

// ---- random editing ----

const ALPHABET = ['a', 'b', 'Z', ' ', '😀', '𝒳', 'é', 'e\u0301', '\u05d0'];

function textPositions(doc: PMNode): number[] {
  const out: number[] = [];
  doc.descendants((node, pos) => {
    if (!node.isTextblock) return true;
    const start = pos + 1;
    let at = start;
    out.push(at);
    node.forEach((child) => {
      if (child.isText) {
        const t = child.text!;
        for (let i = 1; i <= t.length; i++) {
          const c = t.charCodeAt(i - 1);
          if (c < 0xd800 || c > 0xdbff) out.push(at + i);
        }
      } else out.push(at + child.nodeSize);
      at += child.nodeSize;
    });
    return false;
  });
  return out;
}

/** One random editing step as a person would make it. */
export function randomEdit(view: EditorView, rand: () => number): void {
  const { state } = view;
  const pick = <T>(xs: T[]) => xs[Math.floor(rand() * xs.length)];
  const positions = textPositions(state.doc);
  const pos = pick(positions);
  const $pos = state.doc.resolve(pos);
  const sameBlock = positions.filter((p) => p >= $pos.start() && p <= $pos.end());
  const other = pick(sameBlock);
  const [from, to] = pos < other ? [pos, other] : [other, pos];
  let tr: Transaction = state.tr;
  const kind = rand();
  const inCode = $pos.parent.type.spec.code;
  if (kind < 0.35) {
    tr = tr.insertText(pick(ALPHABET) + (rand() < 0.3 ? pick(ALPHABET) : ''), pos);
  } else if (kind < 0.5 && from < to) {
    tr = tr.delete(from, to);
  } else if (kind < 0.65 && from < to && !inCode) {
    const mark = pick([schema.marks.bold.create(), schema.marks.italic.create(), schema.marks.link.create({ href: 'https://x.org/' + Math.floor(rand() * 3) }), schema.marks.highlight.create({ color: rand() < 0.5 ? null : '#FFEE00' })]);
    tr = rand() < 0.7 ? tr.addMark(from, to, mark) : tr.removeMark(from, to, mark.type);
  } else if (kind < 0.75 && $pos.depth === 1) {
    tr = tr.split(pos);
  } else if (kind < 0.8 && positions.indexOf(pos) > 1) {
    // Backspace over a block boundary joins the blocks.
    tr = tr.delete(positions[positions.indexOf(pos) - 2], pos);
  } else if (kind < 0.86 && !inCode) {
    tr = tr.replaceWith(pos, pos, rand() < 0.5 ? schema.nodes.hardBreak.create() : schema.nodes.pageLink.create({ pageId: 'p1', title: 'P' }));
  } else if (kind < 0.9) {
    const after = $pos.after(1);
    const block = pick([
      schema.nodes.horizontalRule.create(),
      schema.nodes.bulletList.create(null, schema.nodes.listItem.create(null, schema.nodes.paragraph.create(null, schema.text('li')))),
      schema.nodes.table.create(null, schema.nodes.tableRow.create(null, [schema.nodes.tableCell.create(null, schema.nodes.paragraph.create(null, schema.text('c'))), schema.nodes.tableCell.create(null, schema.nodes.paragraph.create())])),
      schema.nodes.heading.create({ level: 2 }),
    ]);
    tr = tr.insert(after, block);
  } else if (kind < 0.95) {
    const blockPos = $pos.before(1);
    const block = state.doc.nodeAt(blockPos)!;
    if (block.type.spec.attrs && 'tags' in block.type.spec.attrs) tr = tr.setNodeMarkup(blockPos, undefined, { ...block.attrs, tags: rand() < 0.5 ? null : ['todo'], checked: rand() < 0.5 ? null : true });
  } else if (state.doc.childCount > 1) {
    const i = Math.floor(rand() * state.doc.childCount);
    let start = 0;
    for (let k = 0; k < i; k++) start += state.doc.child(k).nodeSize;
    tr = tr.delete(start, start + state.doc.child(i).nodeSize);
  }
  if (!tr.docChanged) return;
  tr.setSelection(TextSelection.near(tr.doc.resolve(Math.min(pos, tr.doc.content.size))));
  view.dispatch(tr);
}

export type { Mavo };
