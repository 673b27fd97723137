import { paperInches, type Paper, type PrintDoc } from '../../kit';
import { escapeHtml } from './textLayout';

const MARGIN_PX = 48;
const TITLE_PX = 44;
const CHROME = '.canvas-chrome, .canvas-tool, .canvas-band, .canvas-drag-handle, [data-canvas-chrome]';

export const CANVAS_PRINT_CSS = `.nc-print-title { height: 32px; line-height: 32px; font: 600 20pt Calibri, Carlito, "Segoe UI", sans-serif; border-bottom: 1px solid #ccc; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; color: #000; }
.nc-print-window { position: absolute; left: ${MARGIN_PX}px; top: ${MARGIN_PX}px; right: ${MARGIN_PX}px; overflow: hidden; }
.nc-print-strip { position: relative; }
.nc-print-strip [data-testid-print=canvas] { background: none !important; }
.nc-print-strip .ink-highlighter { mix-blend-mode: multiply; }`;

/** The union of the surface's content boxes in surface units; 0, 0, 1, 1 when there is none. */
export function contentBox(surface: HTMLElement): { x: number; y: number; w: number; h: number } {
  const zoom = Number(surface.dataset.zoom) || 1;
  const origin = surface.getBoundingClientRect();
  const parts = [
    ...surface.querySelectorAll(':scope .ProseMirror > *, :scope img, :scope .canvas-picture, :scope svg path'),
  ];
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  for (const el of parts) {
    if (el.closest(CHROME)) continue;
    const r = el.getBoundingClientRect();
    if (r.width === 0 && r.height === 0) continue;
    x0 = Math.min(x0, (r.left - origin.left) / zoom);
    y0 = Math.min(y0, (r.top - origin.top) / zoom);
    x1 = Math.max(x1, (r.right - origin.left) / zoom);
    y1 = Math.max(y1, (r.bottom - origin.top) / zoom);
  }
  if (x0 === Infinity) return { x: 0, y: 0, w: 1, h: 1 };
  return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
}

/** A canvas page as a picture of its surface, scaled down to the sheet's width (never up), over as many sheets as it needs. */
export function layoutCanvasPage(surface: HTMLElement, title: string, paper: Paper): PrintDoc {
  const { w, h } = paperInches(paper, 'portrait');
  const printableW = (w - 1) * 96;
  const printableH = (h - 1) * 96;
  const box = contentBox(surface);
  const scale = Math.min(1, printableW / Math.max(1, box.w));
  const sheets = Math.max(1, Math.ceil((TITLE_PX + box.h * scale) / printableH - 0.000001));
  const copy = surface.cloneNode(true) as HTMLElement;
  copy.querySelectorAll(CHROME).forEach((el) => el.remove());
  copy.querySelectorAll('[contenteditable]').forEach((el) => el.removeAttribute('contenteditable'));
  copy.removeAttribute('data-testid');
  copy.setAttribute('data-testid-print', 'canvas');
  const zoom = Number(surface.dataset.zoom) || 1;
  copy.style.cssText += `;position: absolute; left: 0; top: 0; margin: 0; transform-origin: 0 0; transform: translate(${-box.x * scale}px, ${TITLE_PX - box.y * scale}px) scale(${scale / zoom}); background: none;`;
  const strip = `<div class="nc-print-title">${escapeHtml(title)}</div>${copy.outerHTML}`;
  const pages = Array.from(
    { length: sheets },
    (_, n) => `<div class="nc-print-window" style="height: ${printableH}px"><div class="nc-print-strip" style="top: ${-n * printableH}px; height: ${TITLE_PX + box.h * scale + n * printableH}px">${strip}</div></div>`,
  );
  return { widthIn: w, heightIn: h, css: CANVAS_PRINT_CSS, pages };
}
