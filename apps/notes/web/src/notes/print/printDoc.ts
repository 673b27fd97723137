import { translate } from '../../i18n';
import { pdfBusy, pdfPaper, sheetCss, sheetHtml, type PdfPaper, type PrintDoc } from '../../kit';

export const PRINT_ROOT_ID = 'velkora-print-root';
const AFTERPRINT_WAIT_MS = 1500;
const SHELL_KEEP_MS = 60_000;

/** What printing needs of the back end. */
export interface PrintBackend {
  readonly kind: 'shell' | 'wasm' | string;
  readonly capabilities: { pdf: boolean };
  print(paper?: PdfPaper): Promise<void>;
  exportPdf?(suggestedName: string, paper: PdfPaper): Promise<string | null>;
}

const ROOT_STYLE = `@media screen { #${PRINT_ROOT_ID} { display: none; } }
@media print {
  html, body { margin: 0 !important; padding: 0 !important; height: auto !important; min-height: 0 !important; max-height: none !important; overflow: visible !important; background: #fff !important; }
  body > *:not(#${PRINT_ROOT_ID}) { display: none !important; }
  #${PRINT_ROOT_ID} { display: block !important; }
}`;

let removal: ReturnType<typeof setTimeout> | undefined;

function removeRoot(): void {
  if (removal !== undefined) clearTimeout(removal);
  removal = undefined;
  document.getElementById(PRINT_ROOT_ID)?.remove();
}

/** The one print root: an earlier one and its removal timer go first. */
export function mountPrintRoot(doc: PrintDoc): HTMLElement {
  removeRoot();
  const root = document.createElement('div');
  root.id = PRINT_ROOT_ID;
  root.setAttribute('aria-hidden', 'true');
  const style = document.createElement('style');
  style.textContent = `${ROOT_STYLE}\n${doc.css}\n${sheetCss(doc)}`;
  root.append(style);
  // The sheets are the application's own rendering of the page.
  root.insertAdjacentHTML('beforeend', doc.pages.map(sheetHtml).join(''));
  document.body.append(root);
  return root;
}

function afterPrint(ms: number): Promise<void> {
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      window.removeEventListener('afterprint', done);
      resolve();
    };
    const timer = setTimeout(done, ms);
    window.addEventListener('afterprint', done);
  });
}

/** Prints the sheets through the system dialog. */
export async function printDoc(doc: PrintDoc, backend: PrintBackend): Promise<void> {
  if (doc.pages.length === 0) throw new Error(translate('print.nothing'));
  mountPrintRoot(doc);
  try {
    await backend.print(pdfPaper(doc));
    await afterPrint(AFTERPRINT_WAIT_MS);
  } finally {
    // The desktop's print dialog keeps reading the page after the command returned.
    if (backend.kind === 'shell') removal = setTimeout(removeRoot, SHELL_KEEP_MS);
    else removeRoot();
  }
}

/** Writes a PDF without a dialog; the written file's name, or null when none was written. */
export async function exportPdf(doc: PrintDoc, name: string, backend: PrintBackend): Promise<string | null> {
  if (doc.pages.length === 0) throw new Error(translate('print.nothing'));
  if (!backend.exportPdf) throw new Error(translate('pdf.failed', { message: 'unsupported' }));
  mountPrintRoot(doc);
  pdfBusy.set(true);
  try {
    return await backend.exportPdf(name, pdfPaper(doc));
  } catch (e) {
    throw new Error(translate('pdf.failed', { message: e instanceof Error ? e.message : String(e) }));
  } finally {
    pdfBusy.set(false);
    removeRoot();
  }
}

export function printOrExport(doc: PrintDoc, name: string, backend: PrintBackend): Promise<unknown> {
  return backend.capabilities.pdf && backend.exportPdf ? exportPdf(doc, name, backend) : printDoc(doc, backend);
}
