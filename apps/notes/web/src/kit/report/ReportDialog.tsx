import { useEffect, useId, useRef, useState, useSyncExternalStore } from 'react';
import { useT, type Translate } from '../../i18n';
import { Modal } from '../Modal';
import { captureWindow, readBase64 } from './capture';
import { base64Bytes, codePoints, minutesOf, outcomeMessage, REPORT_LIMITS, screenshotRule, validate, type FieldErrors, type Message, type ReportKind } from './logic';
import { REPORT_CONFIG, problemReporter, type ProblemReporter } from './reporter';

const say = (t: Translate, m: Message | null | undefined) => (m ? t(m.key, m.params) : '');

function useReporter(r: ProblemReporter) {
  return useSyncExternalStore(r.subscribe, r.getState);
}

/** Re-renders every 30 s while a wait is shown, so its minutes count down. */
function useTicking(active: boolean) {
  const [, setN] = useState(0);
  useEffect(() => {
    if (!active) return;
    const id = setInterval(() => setN((n) => n + 1), 30_000);
    return () => clearInterval(id);
  }, [active]);
}

export function ReportDialog({ reporter = problemReporter }: { reporter?: ProblemReporter }) {
  const t = useT();
  const s = useReporter(reporter);
  const wait = reporter.waitMs();
  useTicking(s.open && wait > 0);
  if (!s.open) return null;
  return (
    <div data-report-exclude="">
      <Modal open title={t('report.title')} onClose={() => reporter.close()} testId="report-dialog" className="vk-report">
        {s.phase === 'done' && s.outcome?.kind === 'ok' ? <Done reporter={reporter} wait={wait} /> : <Form reporter={reporter} wait={wait} />}
      </Modal>
    </div>
  );
}

function WaitLine({ wait }: { wait: number }) {
  const t = useT();
  return wait > 0 ? (
    <p className="vk-muted" data-testid="report-wait">
      {t('report.wait', { minutes: minutesOf(wait) })}
    </p>
  ) : null;
}

function Done({ reporter, wait }: { reporter: ProblemReporter; wait: number }) {
  const t = useT();
  const o = reporter.state.outcome;
  if (o?.kind !== 'ok') return null;
  return (
    <div data-testid="report-done">
      <p>{t('report.done', { number: o.number })}</p>
      <p>
        <a href={o.url} target="_blank" rel="noopener noreferrer">
          {t('report.openIssue')}
        </a>
      </p>
      {o.warnings.includes('screenshots not attached') && <p className="vk-error">{t('report.warningScreenshots')}</p>}
      <WaitLine wait={wait} />
      <div className="vk-buttons">
        <button type="button" className="vk-button" onClick={() => reporter.close()}>
          {t('report.close')}
        </button>
      </div>
    </div>
  );
}

function Form({ reporter, wait }: { reporter: ProblemReporter; wait: number }) {
  const t = useT();
  const s = reporter.state;
  const d = s.draft;
  const id = useId();
  const sending = s.phase === 'sending';
  const [errors, setErrors] = useState<FieldErrors>({});
  const [shotMessage, setShotMessage] = useState<Message | null>(null);
  const [capturing, setCapturing] = useState(false);
  const file = useRef<HTMLInputElement>(null);
  const full = d.screenshots.length >= REPORT_LIMITS.screenshots;
  const outcome = s.outcome ? outcomeMessage(s.outcome, wait) : null;

  const addFiles = async (files: FileList | null) => {
    setShotMessage(null);
    let list = [...reporter.state.draft.screenshots];
    for (const f of [...(files ?? [])]) {
      if (f.type !== 'image/png' && f.type !== 'image/jpeg') {
        setShotMessage({ key: 'report.v.type', params: { name: f.name } });
        continue;
      }
      if (f.size > REPORT_LIMITS.screenshotBytes) {
        setShotMessage({ key: 'report.v.size', params: { name: f.name } });
        continue;
      }
      let data: string;
      try {
        data = await readBase64(f);
      } catch {
        continue;
      }
      const name = [...f.name].slice(0, 100).join('');
      const refused = screenshotRule(list, { name, bytes: f.size });
      if (refused) {
        setShotMessage(refused);
        break;
      }
      list = [...list, { name, mime: f.type, dataBase64: data }];
      reporter.setDraft({ screenshots: list });
    }
    if (file.current) file.current.value = '';
  };
  const capture = async () => {
    setShotMessage(null);
    setCapturing(true);
    try {
      const shot = await captureWindow();
      if (!shot) setShotMessage({ key: 'report.captureFailed' });
      else {
        const list = reporter.state.draft.screenshots;
        const refused = screenshotRule(list, { name: shot.name, bytes: base64Bytes(shot.dataBase64) });
        if (refused) setShotMessage(refused);
        else reporter.setDraft({ screenshots: [...list, shot] });
      }
    } catch {
      setShotMessage({ key: 'report.captureFailed' });
    } finally {
      setCapturing(false);
    }
  };
  const submit = (e: React.FormEvent) => {
    e.preventDefault();
    const v = validate(reporter.state.draft);
    setErrors(v);
    if (Object.keys(v).length === 0) void reporter.submit();
  };
  const field = (name: keyof FieldErrors) =>
    errors[name] ? (
      <span className="vk-error vk-small" data-testid={`report-error-${name}`}>
        {say(t, errors[name])}
      </span>
    ) : null;
  return (
    <form className="vk-form" onSubmit={submit} noValidate>
      <fieldset disabled={sending} className="vk-plain-fieldset">
        <fieldset className="vk-plain-fieldset vk-report-kinds">
          <legend>{t('report.kind')}</legend>
          {(['bug', 'feature', 'question'] as ReportKind[]).map((k) => (
            <label key={k} className="vk-inline">
              <input type="radio" name={`${id}-kind`} checked={d.kind === k} onChange={() => reporter.setDraft({ kind: k })} data-testid={`report-kind-${k}`} />
              {t(`report.kind.${k}`)}
            </label>
          ))}
        </fieldset>
        <label htmlFor={`${id}-title`}>
          {t('report.titleLabel')} <span className="vk-muted vk-small">{`${codePoints(d.title)} / ${REPORT_LIMITS.title}`}</span>
        </label>
        <input
          id={`${id}-title`}
          className="vk-input"
          maxLength={REPORT_LIMITS.title}
          placeholder={t('report.titlePlaceholder')}
          value={d.title}
          aria-invalid={!!errors.title}
          data-testid="report-title"
          onChange={(e) => reporter.setDraft({ title: e.target.value })}
        />
        {field('title')}
        <label htmlFor={`${id}-desc`}>
          {t('report.description')} <span className="vk-muted vk-small">{`${codePoints(d.description.trim())} / ${REPORT_LIMITS.description}`}</span>
        </label>
        <textarea
          id={`${id}-desc`}
          className="vk-input"
          rows={5}
          maxLength={4200}
          placeholder={t(`report.descriptionPlaceholder.${d.kind}`)}
          value={d.description}
          aria-invalid={!!errors.description}
          data-testid="report-description"
          onChange={(e) => reporter.setDraft({ description: e.target.value })}
        />
        {field('description')}
        {d.kind === 'bug' && (
          <>
            <label htmlFor={`${id}-steps`}>{t('report.steps')}</label>
            <textarea id={`${id}-steps`} className="vk-input" rows={3} placeholder={t('report.stepsPlaceholder')} value={d.steps} data-testid="report-steps" onChange={(e) => reporter.setDraft({ steps: e.target.value })} />
            {field('steps')}
          </>
        )}
        <div className="vk-report-shots">
          <div>{t('report.screenshots')}</div>
          <input ref={file} type="file" accept="image/png,image/jpeg" multiple hidden onChange={(e) => void addFiles(e.target.files)} data-testid="report-file" />
          <div className="vk-report-shot-buttons">
          <button type="button" className="vk-button" disabled={full} onClick={() => file.current?.click()} data-testid="report-add">
            {t('report.addScreenshot')}
          </button>
          <button type="button" className="vk-button" disabled={full || capturing} onClick={() => void capture()} data-testid="report-capture">
            {t(capturing ? 'report.capturing' : 'report.capture')}
          </button>
          </div>
          <p className="vk-muted vk-small">{t('report.captureNote')}</p>
          {shotMessage && (
            <p className="vk-error vk-small" data-testid="report-shot-message">
              {say(t, shotMessage)}
            </p>
          )}
          {field('screenshots')}
          <ul className="vk-thumbs">
            {d.screenshots.map((sh, i) => (
              <li key={`${sh.name}${i}`}>
                <img src={`data:${sh.mime};base64,${sh.dataBase64}`} alt="" width={96} height={64} style={{ objectFit: 'contain' }} />
                <span className="vk-small">{sh.name}</span>
                <button
                  type="button"
                  className="vk-button"
                  aria-label={t('report.removeScreenshot', { name: sh.name })}
                  onClick={() => reporter.setDraft({ screenshots: reporter.state.draft.screenshots.filter((_, j) => j !== i) })}
                >
                  {t('report.remove')}
                </button>
              </li>
            ))}
          </ul>
        </div>
        <label className="vk-inline">
          <input type="checkbox" checked={d.includeDiagnostics} onChange={(e) => reporter.setDraft({ includeDiagnostics: e.target.checked })} data-testid="report-diagnostics" />
          {t('report.diagnostics')}
        </label>
        <p className="vk-muted vk-small">{t('report.diagnosticsHint')}</p>
        {d.includeDiagnostics && (
          <details>
            <summary>{t('report.diagnosticsShow')}</summary>
            <pre className="vk-report-json">{JSON.stringify(s.diagnostics, null, 2)}</pre>
          </details>
        )}
        <div className="vk-report-public">
          <p>{t('report.public', { url: REPORT_CONFIG.tracker.replace(/^https:\/\//, '') })}</p>
          <label className="vk-inline">
            <input type="checkbox" checked={d.understood} onChange={(e) => reporter.setDraft({ understood: e.target.checked })} data-testid="report-understand" />
            {t('report.understand')}
          </label>
          {field('understood')}
        </div>
      </fieldset>
      <WaitLine wait={wait} />
      {outcome && (
        <p role="alert" className="vk-error" data-testid="report-outcome">
          {say(t, outcome)}
        </p>
      )}
      {sending && <p aria-live="polite">{t('report.sending')}</p>}
      <div className="vk-buttons">
        <button type="button" className="vk-button" disabled={sending} onClick={() => reporter.close()}>
          {t('report.cancel')}
        </button>
        <button type="submit" className="vk-button vk-primary" disabled={sending || !d.understood || wait > 0} data-testid="report-submit">
          {t('report.submit')}
        </button>
      </div>
    </form>
  );
}
