import { paperInches, type Orientation, type Paper, type PrintDoc } from '../../kit';

export type Margins = 'normal' | 'narrow' | 'wide';

/** Top, right, bottom, left in inches. */
export const MARGINS: Record<Margins, [number, number, number, number]> = {
  normal: [1, 1, 1, 1],
  narrow: [0.5, 0.5, 0.5, 0.5],
  wide: [1, 2, 1, 2],
};

export interface TextLayoutSettings {
  paper: Paper;
  orientation: Orientation;
  margins: Margins;
}

/** One page to print: its title, date line and rendered content. */
export interface PrintEntry {
  title: string;
  date: string;
  html: string;
}

const IMAGE_WAIT_MS = 3000;

export const TEXT_PAGE_CSS = `.np { font-family: Calibri, Carlito, "Segoe UI", Arial, sans-serif; font-size: 11pt; line-height: 1.45; color: #000; }
.np-title { font-size: 20pt; font-weight: 600; margin: 0 0 2pt; padding-bottom: 2pt; border-bottom: 1px solid #bbb; }
.np-date { font-size: 8.5pt; color: #555; margin: 2pt 0 10pt; }
.np .notes-content { white-space: pre-wrap; overflow-wrap: anywhere; }
.np .notes-content > * { margin: 0 0 0.35em; }
.np h1 { font-size: 18pt; font-weight: 600; }
.np h2 { font-size: 14pt; font-weight: 600; }
.np h3 { font-size: 12pt; font-weight: 600; }
.np ul, .np ol { padding-left: 1.5em; }
.np ul[data-type=taskList] { list-style: none; padding-left: 0.2em; }
.np li[data-checked=true] { text-decoration: line-through; color: #666; }
.np blockquote { border-left: 3px solid #bbb; padding-left: 0.8em; color: #444; }
.np pre { background: #f4f4f4; border: 1px solid #ddd; font: 9.5pt Consolas, "Courier New", monospace; padding: 4pt; }
.np code { font-family: Consolas, "Courier New", monospace; font-size: 0.92em; }
.np pre code { font-size: inherit; }
.np hr { border: 0; border-top: 1px solid #999; margin: 0.8em 0; }
.np a { color: #0645ad; text-decoration: underline; }
.np a.broken { color: #888; text-decoration: line-through; }
.np mark { background: #fff59d; }
.np table { width: 100%; table-layout: fixed; border-collapse: collapse; }
.np td, .np th { border: 1px solid #999; padding: 2pt 4pt; vertical-align: top; }
.np th { background: #eee; font-weight: 600; text-align: left; }
.np img { max-width: 100%; margin: 0.4em 0; }
.np .done { text-decoration: line-through; color: #666; }
.np-sheet { position: absolute; inset: 0; box-sizing: border-box; overflow: hidden; }
.np-slice { overflow: hidden; }
.np .np-slice > div > * { margin: 0 0 0.35em; }`;

interface Box {
  top: number;
  bottom: number;
}

/** Where a tall block may be cut: below each line box and each table row, from its top. */
function cutPoints(el: HTMLElement, top: number): number[] {
  const out = new Set<number>();
  for (const row of el.querySelectorAll('tr')) out.add(row.getBoundingClientRect().bottom - top);
  const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  const range = document.createRange();
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (n.parentElement?.closest('tr')) continue;
    range.selectNodeContents(n);
    for (const r of range.getClientRects()) out.add(r.bottom - top);
  }
  return [...out].sort((a, b) => a - b);
}

/** Slices [start, end) of a block of the given height, each at most h tall and never under half of it. */
export function sliceBlock(height: number, cuts: number[], h: number): [number, number][] {
  const out: [number, number][] = [];
  let start = 0;
  while (start < height - 0.5) {
    const limit = start + h;
    if (limit >= height) {
      out.push([start, height]);
      break;
    }
    let end = limit;
    for (const c of cuts) if (c > start + h / 2 && c <= limit) end = c;
    out.push([start, end]);
    start = end;
  }
  return out;
}

function waitForImages(el: HTMLElement): Promise<void> {
  const pending = [...el.querySelectorAll('img')].filter((i) => !i.complete);
  if (pending.length === 0) return Promise.resolve();
  const all = Promise.all(pending.map((i) => new Promise<void>((r) => ((i.onload = () => r()), (i.onerror = () => r())))));
  return Promise.race([all.then(() => {}), new Promise<void>((r) => setTimeout(r, IMAGE_WAIT_MS))]);
}

export const escapeHtml = (s: string) => s.replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]!);

/** Lays text pages out into sheets: all blocks are measured in one pass, then filled into sheets. */
export async function layoutTextPages(entries: PrintEntry[], settings: TextLayoutSettings): Promise<PrintDoc> {
  const { w, h } = paperInches(settings.paper, settings.orientation);
  const [mt, mr, mb, ml] = MARGINS[settings.margins];
  const width = (w - ml - mr) * 96;
  const height = (h - mt - mb) * 96;
  const box = document.createElement('div');
  box.setAttribute('aria-hidden', 'true');
  box.style.cssText = `position: fixed; left: -10000px; top: 0; width: ${width}px; visibility: hidden; pointer-events: none;`;
  const style = document.createElement('style');
  style.textContent = TEXT_PAGE_CSS;
  box.append(style);
  const blocks = entries.map((e) => {
    const el = document.createElement('div');
    el.className = 'np';
    el.innerHTML = `<h1 class="np-title">${escapeHtml(e.title)}</h1><p class="np-date">${escapeHtml(e.date)}</p><div class="notes-content">${e.html}</div>`;
    box.append(el);
    return el;
  });
  document.body.append(box);
  try {
    await Promise.all(blocks.map(waitForImages));
    const sheets: string[] = [];
    const pad = `padding: ${mt}in ${mr}in ${mb}in ${ml}in;`;
    for (const el of blocks) {
      const top = el.getBoundingClientRect().top;
      const measure = (child: Element): Box => {
        const r = child.getBoundingClientRect();
        return { top: r.top - top, bottom: r.bottom - top + parseFloat(getComputedStyle(child).marginBottom || '0') };
      };
      const title = el.querySelector('.np-title')!;
      const date = el.querySelector('.np-date')!;
      const items = [title, date, ...el.querySelector('.notes-content')!.children].map((c) => ({ el: c as HTMLElement, box: measure(c) }));
      let current: { head: string; body: string[]; first: number } | null = null;
      const flush = () => {
        if (!current) return;
        sheets.push(`<div class="np-sheet" style="${pad}"><div class="np">${current.head}<div class="notes-content">${current.body.join('')}</div></div></div>`);
        current = null;
      };
      for (const it of items) {
        const isHead = it.el === title || it.el === date;
        const tall = it.box.bottom - it.box.top > height;
        if (current && (tall || it.box.bottom - (current as { first: number }).first > height)) flush();
        if (tall) {
          // A block taller than a sheet goes on, a slice a sheet, cut below a line or a table row.
          const r = it.el.getBoundingClientRect();
          const slices = sliceBlock(r.height, cutPoints(it.el, r.top), height);
          for (const [s, e] of slices) {
            current = { head: '', body: [`<div class="np-slice" style="height: ${e - s}px"><div style="margin-top: ${-s}px">${it.el.outerHTML}</div></div>`], first: 0 };
            flush();
          }
          continue;
        }
        current ??= { head: '', body: [], first: it.box.top };
        if (isHead) current.head += it.el.outerHTML;
        else current.body.push(it.el.outerHTML);
      }
      flush();
    }
    return { widthIn: w, heightIn: h, css: TEXT_PAGE_CSS, pages: sheets };
  } finally {
    box.remove();
  }
}
