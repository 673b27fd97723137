import { describe, expect, it } from 'vitest';
import api from './engine';
import { rich, richJson } from './fixtures';
import { readContent, writeContent } from '../../src/editor/index';
import { editorSchema as schema } from '../../src/editor/schema';
import { hostJson, readLayout, readReplica, writeReplica } from '../../src/editor/layout';
import { ReplicaSync, configTextStyles } from '../../src/editor/sync';
import type { Mavo } from '../../src/editor/mavo';

const stored = (d: Mavo.MavoDoc) => readLayout(d.getMap('doc'));

function replica(peer: bigint): Mavo.MavoDoc {
  const d = new api.MavoDoc();
  d.setPeerId(peer);
  configTextStyles(d, schema);
  return d;
}

describe('the replica layout', () => {
  it('stores the editor JSON so that the host reads back toJSON without nulls', () => {
    const d = replica(1n);
    const doc = rich();
    writeReplica(d, doc);
    d.commit('t');
    expect(stored(d)).toEqual(hostJson(doc));
    const back = readReplica(d, schema);
    expect(back.doc.eq(doc)).toBe(true);
    expect(back.foreign.every((f) => !f)).toBe(true);
  });

  it('writes and reads the controller\u2019s content on a replica nobody configured', () => {
    const d = new api.MavoDoc();
    writeContent(d, richJson);
    d.commit('t');
    expect(readContent(d)).toEqual(rich().toJSON());
  });

  it('keeps one text container per run, marks in code points, null attributes left out', () => {
    const d = replica(1n);
    const doc = schema.nodeFromJSON({ type: 'doc', content: [{ type: 'paragraph', content: [
      { type: 'text', text: 'é😀' }, { type: 'text', text: 'x', marks: [{ type: 'bold' }] }, { type: 'hardBreak' }, { type: 'text', text: 'y', marks: [{ type: 'highlight' }] },
    ] }] });
    writeReplica(d, doc);
    d.commit('t');
    const p = (d.getMap('doc').get('children') as Mavo.MavoList).get(0) as Mavo.MavoMap;
    expect((p.get('attributes') as Mavo.MavoMap).keys()).toEqual([]);
    const kids = p.get('children') as Mavo.MavoList;
    expect(kids.length).toBe(3);
    const run = kids.get(0) as Mavo.MavoText;
    expect(run.toDelta()).toEqual([{ insert: 'é😀' }, { insert: 'x', attributes: { bold: {} } }]);
    expect((kids.get(2) as Mavo.MavoText).toDelta()).toEqual([{ insert: 'y', attributes: { highlight: {} } }]);
    // The engine counts code points: the bold mark starts at 2 whatever the editor's units.
    const spans = JSON.stringify(d.toJSON());
    expect(spans).toContain('é😀x');
  });

  it('shows foreign content in the nearest form and leaves it alone until edited', () => {
    const d = replica(1n);
    d.configTextStyle({ ...Object.fromEntries(Object.keys(schema.marks).map((m) => [m, { expand: 'after' as const }])), sparkle: { expand: 'after' } });
    const root = d.getMap('doc');
    root.set('nodeName', 'doc');
    const list = root.setContainer('children', new api.MavoList());
    const add = (name: string, attrs: Record<string, Mavo.Value>, text: string, marks: Record<string, Mavo.Value> = {}) => {
      const m = list.pushContainer(new api.MavoMap());
      m.set('nodeName', name);
      const a = m.setContainer('attributes', new api.MavoMap());
      for (const [k, v] of Object.entries(attrs)) a.set(k, v);
      const t = m.setContainer('children', new api.MavoList()).pushContainer(new api.MavoText());
      t.insert(0, text);
      for (const [k, v] of Object.entries(marks)) t.mark({ start: 0, end: text.length }, k, v);
    };
    add('callout', {}, 'from a newer version');
    add('paragraph', { fancy: 1 }, 'odd attribute');
    add('paragraph', {}, 'odd mark', { sparkle: {}, bold: {} });
    add('paragraph', {}, 'plain');
    d.commit('t');
    const sync = new ReplicaSync(d, schema);
    expect(sync.doc.toJSON().content.map((b: { type: string }) => b.type)).toEqual(['paragraph', 'paragraph', 'paragraph', 'paragraph']);
    expect(sync.doc.child(0).textContent).toBe('from a newer version');
    expect(sync.doc.child(2).firstChild!.marks.map((m) => m.type.name)).toEqual(['bold']);
    expect([0, 1, 2, 3].map((i) => sync.isForeign(i))).toEqual([true, true, true, false]);
    sync.doc.check();
    // Editing the last block leaves the foreign ones as they were stored.
    const before = JSON.stringify(stored(d).content!.slice(0, 3));
    const next = schema.nodes.doc.create(null, [sync.doc.child(0), sync.doc.child(1), sync.doc.child(2), schema.nodes.paragraph.create(null, schema.text('plain!'))]);
    sync.local(next);
    d.commit('t');
    expect(JSON.stringify(stored(d).content!.slice(0, 3))).toBe(before);
    expect(stored(d).content![3]).toEqual({ type: 'paragraph', content: [{ type: 'text', text: 'plain!' }] });
  });

  it('reads stored shapes the editor never writes as the nearest block, marked foreign', () => {
    const d = replica(1n);
    const root = d.getMap('doc');
    const list = root.setContainer('children', new api.MavoList());
    const block = (parts: ('text' | 'string' | 'noAttrs')[], text: string) => {
      const m = list.pushContainer(new api.MavoMap());
      m.set('nodeName', 'paragraph');
      if (!parts.includes('noAttrs')) m.setContainer('attributes', new api.MavoMap());
      const kids = m.setContainer('children', new api.MavoList());
      for (const p of parts) {
        if (p === 'text') kids.pushContainer(new api.MavoText()).insert(0, text);
        if (p === 'string') kids.insert(kids.length, text);
      }
    };
    const cases: [parts: ('text' | 'string' | 'noAttrs')[], text: string, shown: string, foreign: boolean][] = [
      [['text'], 'fits', 'fits', false],
      [['text', 'text'], 'twice', 'twicetwice', true],
      [['string'], 'bare', 'bare', true],
      [['noAttrs', 'text'], 'no attributes', 'no attributes', true],
    ];
    for (const [parts, text] of cases) block(parts, text);
    list.insert(list.length, 'a plain entry among the blocks');
    d.commit('t');
    const read = readReplica(d, schema);
    expect(read.doc.childCount).toBe(cases.length);
    expect(cases.map((_, i) => read.doc.child(i).textContent)).toEqual(cases.map((c) => c[2]));
    expect(read.foreign).toEqual(cases.map((c) => c[3]));
    expect(read.slots).toEqual(cases.map((_, i) => i));
    expect(read.maps.every((m, i) => m !== null && m.id === (list.get(i) as Mavo.MavoMap).id)).toBe(true);
  });
});
