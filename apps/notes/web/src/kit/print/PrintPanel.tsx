import { useEffect, useId, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useT } from '../../i18n';
import { KitIcon } from '../KitIcon';
import { applyRange, parseRange, previewZoom, standaloneHtml, type PrintDoc } from './sheets';

export interface PrintPanelProps {
  doc: PrintDoc | null;
  busy: boolean;
  error: string | null;
  range: string;
  onRange: (text: string) => void;
  onPrint: (doc: PrintDoc) => Promise<unknown> | void;
  onExportPdf?: (doc: PrintDoc) => Promise<unknown> | void;
  before?: ReactNode;
  children?: ReactNode;
  disabledReason?: string;
  rangeAppliedByApp?: boolean;
  rangeLabel?: string;
}

export function PrintChoice<V extends string>({ label, value, choices, onChange, disabled }: { label: string; value: V; choices: { value: V; label: string }[]; onChange: (v: V) => void; disabled?: boolean }) {
  const id = useId();
  return (
    <div className="vk-print-choice">
      <label htmlFor={id} className="vk-small vk-muted">
        {label}
      </label>
      <select id={id} className="vk-select" value={value} disabled={disabled} onChange={(e) => onChange(e.target.value as V)} aria-label={label}>
        {choices.map((c) => (
          <option key={c.value} value={c.value}>
            {c.label}
          </option>
        ))}
      </select>
    </div>
  );
}

export function PrintSection({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <fieldset className="vk-print-section">
      <legend>{title}</legend>
      {children}
    </fieldset>
  );
}

export function PrintPanel(props: PrintPanelProps) {
  const t = useT();
  const { doc, busy, error, range, onRange, rangeAppliedByApp = false } = props;
  const rangeLabel = props.rangeLabel ?? t('print.pages');
  const [pagesChoice, setPagesChoice] = useState(range !== '');
  const [typed, setTyped] = useState(range);
  const [running, setRunning] = useState(false);
  const runningRef = useRef(false);
  const name = useId();

  const rangeResult = range === '' || rangeAppliedByApp || !doc ? null : parseRange(range, doc.pages.length);
  const rangeError = rangeResult && 'error' in rangeResult ? rangeResult.error : null;
  const toPrint = useMemo(() => (!doc ? null : rangeAppliedByApp || range === '' ? doc : applyRange(doc, range)), [doc, range, rangeAppliedByApp]);
  const reason =
    props.disabledReason ?? error ?? rangeError ?? (!toPrint || toPrint.pages.length === 0 ? t(busy ? 'print.preparing' : 'print.nothing') : null);
  const alert = props.disabledReason ?? error ?? rangeError;

  const run = (action?: (d: PrintDoc) => Promise<unknown> | void) => {
    if (!action || !toPrint || reason || runningRef.current) return;
    runningRef.current = true;
    setRunning(true);
    Promise.resolve()
      .then(() => action(toPrint))
      .catch(() => {})
      .finally(() => {
        runningRef.current = false;
        setRunning(false);
      });
  };

  return (
    <div className="vk-print-panel" data-testid="print-panel">
      <div className="vk-print-settings">
        <button
          type="button"
          className="vk-print-main"
          data-testid="print-button"
          data-initial-focus=""
          disabled={!!reason}
          aria-busy={running}
          title={reason ?? t('print.buttonTip')}
          onClick={() => run(props.onPrint)}
        >
          <KitIcon name="print" size={32} />
          <span>{t('backstage.print')}</span>
        </button>
        {props.onExportPdf && (
          <button type="button" className="vk-button" data-testid="print-export-pdf" disabled={!!reason || running} title={reason ?? t('print.exportPdfTip')} onClick={() => run(props.onExportPdf)}>
            <KitIcon name="pdf" />
            {t('print.exportPdf')}
          </button>
        )}
        <p className="vk-small vk-muted" data-testid="print-os-note">
          {t('print.osNote')}
        </p>
        {alert && (
          <p role="alert" className="vk-error" data-testid="print-error">
            {alert}
          </p>
        )}
        {props.before}
        <PrintSection title={rangeLabel}>
          <div role="radiogroup" aria-label={rangeLabel} className="vk-print-range">
            <label>
              <input
                type="radio"
                name={name}
                checked={!pagesChoice}
                data-testid="print-all"
                onChange={() => {
                  setPagesChoice(false);
                  onRange('');
                }}
              />
              {t('print.allPages')}
            </label>
            <label>
              <input
                type="radio"
                name={name}
                checked={pagesChoice}
                data-testid="print-pages-choice"
                onChange={() => {
                  setPagesChoice(true);
                  onRange(typed);
                }}
              />
              {rangeLabel}
            </label>
            <input
              className="vk-input"
              aria-label={t('print.pageRange')}
              placeholder={t('print.pageRangeHint')}
              value={typed}
              data-testid="print-range"
              onChange={(e) => {
                setTyped(e.target.value);
                setPagesChoice(true);
                onRange(e.target.value);
              }}
            />
          </div>
        </PrintSection>
        {props.children}
      </div>
      <Preview doc={toPrint} busy={busy} />
    </div>
  );
}

function Preview({ doc, busy }: { doc: PrintDoc | null; busy: boolean }) {
  const t = useT();
  const frame = useRef<HTMLIFrameElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const [sheet, setSheet] = useState(0);
  const [size, setSize] = useState({ w: 0, h: 0 });
  const count = doc?.pages.length ?? 0;
  const current = Math.min(sheet, Math.max(0, count - 1));
  const html = useMemo(() => (doc && count > 0 ? standaloneHtml(doc, { preview: true }) : ''), [doc, count]);
  useEffect(() => {
    if (sheet !== current) setSheet(current);
  }, [sheet, current]);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setSize({ w: el.clientWidth, h: el.clientHeight });
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  const show = () => {
    const d = frame.current?.contentDocument;
    // Between two documents of the frame there is no root to style yet; onLoad comes back.
    if (!d?.documentElement || !doc) return;
    d.querySelectorAll('.vk-print-page').forEach((el, i) => el.classList.toggle('vk-preview-off', i !== current));
    (d.documentElement.style as CSSStyleDeclaration & { zoom: string }).zoom = String(previewZoom(doc, size.w, size.h));
  };
  // Written into a blank frame rather than given as srcdoc: the desktop's web view leaves a srcdoc frame empty.
  useLayoutEffect(() => {
    const d = frame.current?.contentDocument;
    if (!d || !html) return;
    d.open();
    d.write(html);
    d.close();
  }, [html]);
  useEffect(show);
  const status = busy ? t('print.preparingPreview') : count === 0 ? t('print.nothing') : null;
  return (
    <section className="vk-print-preview" aria-label={t('print.preview')}>
      <div
        ref={box}
        className="vk-preview-box"
        tabIndex={0}
        onKeyDown={(e) => {
          if (e.key === 'PageDown') {
            e.preventDefault();
            setSheet(Math.min(count - 1, current + 1));
          } else if (e.key === 'PageUp') {
            e.preventDefault();
            setSheet(Math.max(0, current - 1));
          }
        }}
      >
        {html && <iframe ref={frame} title={t('print.preview')} sandbox="allow-same-origin" data-testid="print-preview" data-pages={count} onLoad={show} />}
        {status && (
          <div className="vk-preview-status" data-testid="print-preview-status">
            {status}
          </div>
        )}
      </div>
      <div className="vk-preview-nav">
        <button type="button" className="vk-icon-button" aria-label={t('print.prevPage')} disabled={current <= 0} onClick={() => setSheet(current - 1)} data-testid="print-prev">
          ‹
        </button>
        <span aria-live="polite" data-testid="print-page-count">
          {count === 0 ? t('print.zeroPages') : t('print.pageOf', { page: current + 1, count })}
        </span>
        <button type="button" className="vk-icon-button" aria-label={t('print.nextPage')} disabled={current >= count - 1} onClick={() => setSheet(current + 1)} data-testid="print-next">
          ›
        </button>
      </div>
    </section>
  );
}
