import { useCallback, useSyncExternalStore } from 'react';
import { translate, useT } from '../../i18n';
import { applyRange, pdfFileName, PrintChoice, PrintPanel, PrintSection, useDeferredDoc, PAPER_KEYS, type Orientation, type Paper, type PrintDoc } from '../../kit';
import { layoutCanvasPage } from './canvasLayout';
import { exportPdf, printDoc, printOrExport, type PrintBackend } from './printDoc';
import { layoutTextPages, type Margins, type PrintEntry } from './textLayout';

export interface PrintSettings {
  what: 'page' | 'section';
  paper: Paper;
  orientation: Orientation;
  margins: Margins;
  range: string;
}

/** What printing needs of the controller and the editor. */
export interface PrintSource {
  /** The current page's title and its section's, or null without a current page. */
  current(): { title: string; sectionTitle: string } | null;
  /** The pages to print, rendered: the current page, or every page of its section in order. */
  entries(what: PrintSettings['what']): Promise<PrintEntry[]>;
  /** Where failures are shown (the controller's error display). */
  showError(message: string): void;
  subscribe(listener: () => void): () => void;
}

let settings: PrintSettings = { what: 'page', paper: 'A4', orientation: 'portrait', margins: 'normal', range: '' };
const listeners = new Set<() => void>();

/** The print settings of this running front end, in memory only. */
export const printSettings = {
  get: (): PrintSettings => settings,
  set(patch: Partial<PrintSettings>): void {
    settings = { ...settings, ...patch };
    for (const l of [...listeners]) l();
  },
  subscribe(l: () => void): () => void {
    listeners.add(l);
    return () => listeners.delete(l);
  },
};

export async function buildPrintDoc(source: PrintSource, s: PrintSettings): Promise<PrintDoc> {
  const surface = s.what === 'page' ? document.querySelector<HTMLElement>('[data-testid=canvas-surface]') : null;
  if (surface) return layoutCanvasPage(surface, source.current()?.title || translate('notes.untitled'), s.paper);
  return layoutTextPages(await source.entries(s.what), s);
}

export function pdfName(source: PrintSource, what: PrintSettings['what'] = settings.what): string {
  const cur = source.current();
  const title = (what === 'section' ? cur?.sectionTitle : cur?.title) || translate('notes.untitled');
  return pdfFileName(title);
}

/** Export PDF from anywhere: what is kept in the settings; failures go to the error display. */
export async function exportCurrentPdf(source: PrintSource, backend: PrintBackend, what?: PrintSettings['what']): Promise<void> {
  try {
    if (what) printSettings.set({ what });
    const s = printSettings.get();
    const doc = applyRange(await buildPrintDoc(source, s), s.range);
    await printOrExport(doc, pdfName(source, s.what), backend);
  } catch (e) {
    source.showError(e instanceof Error ? e.message : String(e));
  }
}

const silentPdf = (b: PrintBackend) => b.capabilities.pdf && !!b.exportPdf;

/** The backstage's Print page for notes: the kit's print panel with the notes settings. */
export function NotesPrintView({ source, backend }: { source: PrintSource; backend: PrintBackend }) {
  const t = useT();
  const s = useSyncExternalStore(printSettings.subscribe, printSettings.get);
  const current = useSyncExternalStore(
    (l) => source.subscribe(l),
    () => source.current()?.title ?? null,
  );
  const hasPage = current !== null;
  const { what, paper, orientation, margins } = s;
  // A new builder whenever the settings or the page change; the panel builds 120 ms after the last.
  const load = useCallback(() => buildPrintDoc(source, { ...printSettings.get(), what, paper, orientation, margins }), [source, what, paper, orientation, margins, current]);
  const { doc, busy, error } = useDeferredDoc(load);
  const run = (action: (d: PrintDoc) => Promise<unknown>) => (d: PrintDoc) => action(d).catch((e: unknown) => source.showError(e instanceof Error ? e.message : String(e)));
  return (
    <PrintPanel
      doc={hasPage ? doc : null}
      busy={busy}
      error={hasPage ? error : null}
      range={s.range}
      onRange={(range) => printSettings.set({ range })}
      onPrint={run((d) => printDoc(d, backend))}
      onExportPdf={silentPdf(backend) ? run((d) => exportPdf(d, pdfName(source, what), backend)) : undefined}
      disabledReason={hasPage ? undefined : t('notes.print.noPage')}
      before={
        <PrintSection title={t('notes.print.what')}>
          <PrintChoice
            label={t('notes.print.what')}
            value={what}
            choices={[
              { value: 'page', label: t('notes.print.thisPage') },
              { value: 'section', label: t('notes.print.section') },
            ]}
            onChange={(v) => printSettings.set({ what: v })}
          />
        </PrintSection>
      }
    >
      <PrintSection title={t('print.layoutSection')}>
        <PrintChoice
          label={t('print.orientation')}
          value={orientation}
          choices={[
            { value: 'portrait', label: t('print.portrait') },
            { value: 'landscape', label: t('print.landscape') },
          ]}
          onChange={(v) => printSettings.set({ orientation: v })}
        />
        <PrintChoice label={t('print.paperSize')} value={paper} choices={PAPER_KEYS.map((p) => ({ value: p, label: t(`print.paper.${p}`) }))} onChange={(v) => printSettings.set({ paper: v })} />
        <PrintChoice
          label={t('print.margins')}
          value={margins}
          choices={(['normal', 'narrow', 'wide'] as const).map((m) => ({ value: m, label: t(`print.margins.${m}`) }))}
          onChange={(v) => printSettings.set({ margins: v })}
        />
      </PrintSection>
    </PrintPanel>
  );
}
