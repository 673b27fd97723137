// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { editorSchema as schema } from '../../src/editor/schema';
import { PageEditor } from '../../src/editor/editor';
import { attachmentAction, fileToNode, insertFiles, isForeignHtml, pasteForeignHtml, type FilesController } from '../../src/editor/pageFiles';
import { BLOB } from './fixtures';

// jsdom's blobs cannot give their bytes directly.
Blob.prototype.arrayBuffer ??= function (this: Blob) {
  return new Promise<ArrayBuffer>((resolve) => {
    const r = new FileReader();
    r.onload = () => resolve(r.result as ArrayBuffer);
    r.readAsArrayBuffer(this);
  });
};

const editors: PageEditor[] = [];
afterEach(() => {
  for (const e of editors.splice(0)) e.destroy();
});

function controller(over: Partial<FilesController> = {}): FilesController & { messages: string[]; stored: [number, string][] } {
  const messages: string[] = [];
  const stored: [number, string][] = [];
  return {
    messages,
    stored,
    storeBlob: async (bytes, mime) => { stored.push([bytes.length, mime]); return BLOB; },
    fileUrl: async () => 'blob:file',
    pasteHtml: async () => null,
    notify: (t) => messages.push(t),
    t: (k, p) => (p ? `${k} ${JSON.stringify(p)}` : k),
    locale: 'en',
    ...over,
  };
}

const editor = () => {
  const e = new PageEditor(document.createElement('div'), { doc: schema.nodeFromJSON({ type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text: 'x' }] }] }) });
  editors.push(e);
  return e;
};

const file = (name: string, bytes: Uint8Array | number, type = '') => {
  const f = new File([typeof bytes === 'number' ? new Uint8Array(0) : (bytes as BlobPart)], name, { type });
  if (typeof bytes === 'number') Object.defineProperty(f, 'size', { value: bytes });
  return f;
};
const pngHeader = (w: number, h: number) => new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 73, 72, 68, 82, w >>> 24, (w >>> 16) & 255, (w >>> 8) & 255, w & 255, h >>> 24, (h >>> 16) & 255, (h >>> 8) & 255, h & 255, 8, 6, 0, 0, 0]);

describe('files in pages', () => {
  it('refuses a file over 25 MB and still inserts the others, in order', async () => {
    const c = controller();
    const e = editor();
    await insertFiles(c, e, [file('big.bin', 30_000_000), file('a.pdf', new Uint8Array([1, 2, 3])), file('', new Uint8Array([4]))], { pos: 3 });
    expect(c.messages).toEqual(['notes.file.tooLarge {"name":"big.bin","max":"26.2 MB"}']);
    const kinds = e.state.doc.content.content.map((n) => [n.type.name, n.attrs.name ?? null]);
    expect(kinds).toEqual([['paragraph', null], ['attachment', 'a.pdf'], ['attachment', 'notes.attachment.unnamed']]);
    expect(c.stored).toEqual([[3, 'application/pdf'], [1, 'application/octet-stream']]);
  });

  it('stores pictures that cannot be decoded safely as files with their original bytes', async () => {
    const cases: [string, Uint8Array][] = [
      ['bomb.png', pngHeader(100_000, 100_000)],
      ['cut.jpg', new Uint8Array([255, 216, 255, 0xe0, 0])],
      ['x.svg', new TextEncoder().encode('<svg onload="alert(1)"/>')],
      ['empty.png', new Uint8Array()],
    ];
    for (const [name, bytes] of cases) {
      const c = controller();
      const node = await fileToNode(c, file(name, bytes));
      expect([name, node?.kind, node && 'size' in node ? node.size : null]).toEqual([name, 'attachment', bytes.length]);
    }
    // Picked through "File", even a good picture stays a file.
    expect((await fileToNode(controller(), file('p.png', pngHeader(10, 10)), true))?.kind).toBe('attachment');
  });

  it('downloads files that could run script instead of opening them', async () => {
    const opened: string[] = [];
    const win = { open: (u: string) => opened.push(u), document } as unknown as Window;
    const clicks: string[] = [];
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) { clicks.push(this.download); });
    await attachmentAction(controller(), 'open', { blob: BLOB, name: 'page.svg' }, win);
    await attachmentAction(controller(), 'open', { blob: BLOB, name: 'doc.pdf' }, win);
    await attachmentAction(controller(), 'download', { blob: BLOB, name: '' }, win);
    const missing = controller({ fileUrl: async () => null });
    await attachmentAction(missing, 'open', { blob: BLOB, name: 'gone.pdf' }, win);
    click.mockRestore();
    expect(clicks).toEqual(['page.svg', 'file']);
    expect(opened).toEqual(['blob:file']);
    expect(missing.messages).toEqual(['notes.attachment.missing {"name":"gone.pdf"}']);
  });

  it('sends foreign HTML through the converter and falls back to its text', async () => {
    expect([isForeignHtml('  '), isForeignHtml('<b>x</b>'), isForeignHtml('<p data-pm-slice="1 1 []">x</p>')]).toEqual([false, true, false]);
    const e = editor();
    const c = controller({ pasteHtml: async () => ({ content: { type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text: 'converted', marks: [{ type: 'bold' }] }] }] } }) });
    e.view.dispatch(e.state.tr.setSelection((await import('prosemirror-state')).TextSelection.create(e.state.doc, 2)));
    await pasteForeignHtml(c, e, '<b>converted</b><script>window.trap = 1</script>', 'converted');
    expect(e.state.doc.textContent).toBe('xconverted');
    expect((window as { trap?: number }).trap).toBeUndefined();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await pasteForeignHtml(controller({ pasteHtml: async () => ({ content: { type: 'doc', content: [] } }) }), e, '<x>', 'plain');
    expect(e.state.doc.textContent).toContain('plain');
    warn.mockRestore();
  });
});
