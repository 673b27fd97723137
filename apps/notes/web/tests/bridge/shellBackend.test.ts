// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { ShellNotesBackend } from '../../src/bridge/shellBackend';
import { encodeEffects, joinRecords } from '../../src/store/codec';

const b = (...xs: number[]) => Uint8Array.from(xs);
const text = (s: string) => new TextEncoder().encode(s);

function unframe(body: Uint8Array) {
  const n = new DataView(body.buffer, body.byteOffset).getUint32(0, true);
  return { json: JSON.parse(new TextDecoder().decode(body.subarray(4, 4 + n))), payload: body.subarray(4 + n) };
}

function backend(answer: (command: string, args: unknown) => unknown) {
  const calls: [string, unknown][] = [];
  const invoke = async (c: string, a?: unknown) => {
    calls.push([c, a]);
    return answer(c, a);
  };
  return { be: new ShellNotesBackend(invoke, async () => () => {}), calls };
}

describe('ShellNotesBackend', () => {
  it('envelopes come back parsed; failures cross as CoreError', async () => {
    const { be, calls } = backend((c) => {
      if (c === 'dispatch') return '{"ok":{"type":"done"}}';
      throw '{"err":{"code":"unknown_doc","message":"no such document"}}';
    });
    expect(await be.dispatch({ type: 'listNotebooks' })).toEqual({ ok: { type: 'done' } });
    expect(calls[0]).toEqual(['dispatch', { request: '{"type":"listNotebooks"}' }]);
    await expect(be.versionVector('d')).rejects.toMatchObject({ name: 'CoreError', code: 'unknown_doc', message: 'no such document' });
  });

  it('frames byte arguments and decodes effects and records', async () => {
    const fx = [{ kind: 'append' as const, notebook: 'nb', doc: 'd', bytes: b(1) }];
    const { be, calls } = backend((c) => {
      if (c === 'take_persist_effects') return encodeEffects(fx);
      if (c === 'export_update_chunks') return joinRecords([b(1), b(2)]);
      return '{"ok":{"type":"loaded","warnings":[]}}';
    });
    expect(await be.takePersistEffects()).toEqual(fx);
    expect(await be.exportUpdateChunks('d', b(9), 100)).toEqual([b(1), b(2)]);
    expect(unframe(calls[1][1] as Uint8Array)).toEqual({ json: { doc: 'd', maxBytes: 100 }, payload: b(9) });
    await be.loadDoc('nb', 'd', b(5), b(6));
    expect(unframe(calls[2][1] as Uint8Array)).toEqual({ json: { notebook: 'nb', doc: 'd' }, payload: b(1, 0, 0, 0, 5, 6) });
  });

  it('saveFile names the filter by the extension; none without a dot; null means cancelled', async () => {
    const { be, calls } = backend((c, a) => (unframe(a as Uint8Array).json.suggestedName === 'x' ? null : '/tmp/a.vnotes'));
    expect(await be.saveFile('My notes.vnotes', b(1))).toBe(true);
    expect(await be.saveFile('x', b(1))).toBe(false);
    expect(unframe(calls[0][1] as Uint8Array).json).toEqual({ suggestedName: 'My notes.vnotes', dialog: { title: 'Save As', filterName: 'VNOTES' } });
    expect(unframe(calls[1][1] as Uint8Array).json).toEqual({ suggestedName: 'x', dialog: { title: 'Save As' } });
  });

  it.each([
    ['empty: cancelled', b(), null],
    ['a name and the bytes', new Uint8Array([...joinRecords([text('{"name":"a.vnotes"}')]), 7, 8]), { name: 'a.vnotes', bytes: b(7, 8) }],
  ])('openFile %s', async (_n, reply, want) => {
    const { be } = backend(() => reply);
    expect(await be.openFile()).toEqual(want);
  });

  it('openFile whose first record claims more than remains fails', async () => {
    const { be } = backend(() => b(50, 0, 0, 0, 1));
    await expect(be.openFile()).rejects.toThrow('short reply from the shell');
  });

  it('export_pdf: the written file name, null for a cancelled dialog, failures thrown', async () => {
    const cases: [unknown, string | null][] = [['page.pdf', 'page.pdf'], [null, null], ['', null], [undefined, null]];
    for (const [answer, want] of cases) {
      const { be, calls } = backend(() => answer);
      expect(await be.exportPdf('Page', { widthMm: 210, heightMm: 297, landscape: false })).toBe(want);
      expect(calls[0][0]).toBe('export_pdf');
    }
    const { be } = backend(() => {
      throw 'the PDF was not written';
    });
    await expect(be.exportPdf('Page', {})).rejects.toMatchObject({ name: 'CoreError', message: 'the PDF was not written' });
  });

  it('setTitle sets the document title and ignores a failing window call', async () => {
    const { be } = backend(() => {
      throw 'no window';
    });
    await be.setTitle('Page – Velkora Notes');
    expect(document.title).toBe('Page – Velkora Notes');
  });

  it('launch files: records after the list; unsubscribing before listening leaves no listener', async () => {
    const { be } = backend(() => joinRecords([text('{"files":["a.md","b.md"],"unsupported":["c.xyz"],"failed":[]}'), b(1)]));
    expect(await be.launchFiles.take()).toEqual({ files: [{ name: 'a.md', bytes: b(1) }, { name: 'b.md', bytes: b() }], unsupported: ['c.xyz'], failed: [] });
    const off = vi.fn();
    let registered!: (u: () => void) => void;
    const late = new ShellNotesBackend(async () => null, () => new Promise((r) => (registered = r)));
    const unsubscribe = late.launchFiles.subscribe(() => {});
    unsubscribe();
    registered(off);
    await Promise.resolve();
    await Promise.resolve();
    expect(off).toHaveBeenCalledOnce();
  });
});

describe('ShellDesktop', () => {
  it('sends the dialog titles and crosses failures, except relay_set whose error reaches the caller as is', async () => {
    const { ShellDesktop } = await import('../../src/bridge/shellDesktop');
    const calls: [string, unknown][] = [];
    const d = new ShellDesktop(async (c, a) => {
      calls.push([c, a]);
      if (c === 'relay_set') throw 'the relay address must use https';
      if (c === 'notebook_path') throw '{"err":{"code":"unknown_notebook","message":"nb"}}';
      if (c === 'device_keys_info') return { inFile: true };
      return true;
    });
    expect(await d.pickLocation()).toBe(true);
    expect(calls[0]).toEqual(['notebook_pick_location', { dialog: { title: 'Choose a folder for the new notebook' } }]);
    await expect(d.setRelay('http://x', false)).rejects.toBe('the relay address must use https');
    await expect(d.path('nb')).rejects.toMatchObject({ name: 'CoreError', code: 'unknown_notebook' });
    expect(await d.keysInFile()).toBe(true);
    expect(await d.setAiHost(null)).toBe(true);
    expect(calls.at(-1)).toEqual(['ai_host_set', { origin: null }]);
  });
});
