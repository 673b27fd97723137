import { useEffect, useRef, useState, useSyncExternalStore, type FormEvent, type KeyboardEvent } from 'react';
import { formatNumber, useT } from '../i18n';
import { askAction, type AiAction, type AiAssistant, type AiContext, type Anchor, type ApplyFn, type Turn } from './assistant';
import { conversationMarkdown, saveConversation } from './export';
import { DOCUMENT_LIMIT, LARGE_DOCUMENT, estimateTokens } from './prompt';
import { providerDisplayName } from './provider';
import './AiPane.css';

/** What the pane needs of the open page. */
export interface PaneAdapter {
  actions(): AiAction[];
  textApply: ApplyFn[];
  selectionLabel(): string;
  hasSelection(): boolean;
  documentSize(): number;
  context(includeDocument: boolean): AiContext;
  anchor(): Anchor;
  appName(): string;
  subscribe(listener: () => void): () => void;
}

/** Mod+Shift+A toggles the pane from anywhere in the window, before other handlers. */
export function useAssistantShortcut(assistant: AiAssistant | null, win: Window = window): void {
  useEffect(() => {
    if (!assistant) return;
    const onKey = (e: globalThis.KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && e.shiftKey && !e.altKey && e.key.toLowerCase() === 'a') {
        e.preventDefault();
        e.stopPropagation();
        assistant.togglePanel();
      }
    };
    win.addEventListener('keydown', onKey, true);
    return () => win.removeEventListener('keydown', onKey, true);
  }, [assistant, win]);
}

function TurnView({ turn, assistant }: { turn: Turn; assistant: AiAssistant }) {
  const t = useT();
  const [copied, setCopied] = useState(false);
  const u = turn.usage;
  const n = (x: number) => formatNumber(x);
  const finished = turn.status === 'done';
  return (
    <li className="notes-ai-turn" data-testid="ai-turn" data-status={turn.status}>
      <div className="notes-ai-turn-prompt">{turn.prompt}</div>
      <div className="notes-ai-turn-context">{turn.contextLabel}</div>
      {turn.thinking ? (
        <details>
          <summary>{t('ai.pane.thinking')}</summary>
          <div className="notes-ai-answer">{turn.thinking}</div>
        </details>
      ) : null}
      <div className="notes-ai-answer" data-testid="ai-answer">{turn.text || (turn.status === 'streaming' ? '…' : '')}</div>
      {turn.status === 'stopped' ? <p>{t('ai.pane.stopped')}</p> : null}
      {turn.error ? (
        <div role="alert" className="notes-ai-error">
          {turn.error}
          {turn.errorDetail ? (
            <details>
              <summary>{t('ai.pane.errorDetails')}</summary>
              {turn.errorDetail}
            </details>
          ) : null}
        </div>
      ) : null}
      {turn.applied ? <p role="status">{turn.applied}</p> : null}
      {finished ? (
        <div className="notes-ai-turn-buttons">
          {turn.action.apply.map((fn, i) => {
            const reason = fn.disabled?.(turn.value ?? turn.text) ?? null;
            return (
              <button key={i} type="button" className={i === 0 ? 'notes-ai-primary' : undefined} disabled={reason !== null} title={reason ?? undefined} data-testid={`ai-apply-${i}`} onClick={() => void assistant.apply(turn.id, i)}>
                {fn.label}
              </button>
            );
          })}
          <button type="button" onClick={() => navigator.clipboard?.writeText(turn.text).then(() => setCopied(true), () => {})}>
            {copied ? t('ai.pane.copied') : t('ai.pane.copy')}
          </button>
        </div>
      ) : null}
      {turn.document ? <p className="notes-ai-note">{t(`ai.pane.doc.${turn.document}`)}</p> : null}
      {turn.model ? (
        <p className="notes-ai-note">
          {t(turn.modelPinned ? 'ai.pane.turnModelPinned' : 'ai.pane.turnModel', { model: turn.model })}
          {turn.effort ? ` · ${t('ai.pane.effort', { level: t(`ai.effort.${turn.effort}`) })}` : ''}
        </p>
      ) : null}
      {u.input || u.output ? (
        <p className="notes-ai-note">
          {t('ai.pane.turnUsage', { input: n(u.input), output: n(u.output) })}
          {u.cacheRead || u.cacheWrite ? ` · ${t('ai.pane.cacheUsage', { read: n(u.cacheRead), write: n(u.cacheWrite) })}` : ''}
        </p>
      ) : null}
    </li>
  );
}

/** The assistant's column at the right of the page view. */
export function AiPane({ assistant, adapter }: { assistant: AiAssistant; adapter: PaneAdapter }) {
  const t = useT();
  const state = useSyncExternalStore(
    (l) => assistant.subscribe(l),
    () => assistant.getState(),
  );
  const [, setTick] = useState(0);
  useEffect(() => adapter.subscribe(() => setTick((x) => x + 1)), [adapter]);
  const [pending, setPending] = useState<AiAction | null>(null);
  const [waiting, setWaiting] = useState<{ action: AiAction; input: string } | null>(null);
  const [prompt, setPrompt] = useState('');
  const [exportNote, setExportNote] = useState<string | null>(null);
  const promptRef = useRef<HTMLTextAreaElement>(null);
  const listRef = useRef<HTMLOListElement>(null);
  const actions = adapter.actions();
  const ask = askAction(t('ai.pane.ask'), adapter.textApply);

  useEffect(() => {
    assistant.actionList = [ask, ...actions].map((a) => ({ id: a.id, label: a.label }));
    return () => {
      assistant.actionList = [];
    };
    // The labels change only with the language.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [assistant, t]);
  useEffect(() => {
    listRef.current?.lastElementChild?.scrollIntoView?.({ block: 'nearest' });
  }, [state.turns]);
  useEffect(() => setExportNote(null), [state.turns]);
  useEffect(() => {
    if (state.panelOpen) promptRef.current?.focus();
  }, [state.panelOpen]);

  if (!assistant.available || !state.panelOpen) return null;
  const ready = assistant.ready();
  const provider = providerDisplayName(state.settings);
  const size = adapter.documentSize();
  const chars = formatNumber(size);
  const tokens = formatNumber(estimateTokens(Math.min(size, DOCUMENT_LIMIT)));

  const start = (action: AiAction, input: string) => {
    if (state.running) return;
    if (action.needsDocument && !assistant.getState().includeDocument) {
      setWaiting({ action, input });
      return;
    }
    setWaiting(null);
    setPending(null);
    setPrompt('');
    void assistant.run(action, input, adapter.context(assistant.getState().includeDocument), adapter.anchor()).catch(() => {});
  };
  const send = (e?: FormEvent) => {
    e?.preventDefault();
    const action = pending ?? ask;
    if (state.running) return;
    if (prompt.trim() === '' && (pending ? pending.input?.required : true)) return;
    start(action, prompt);
  };
  const onPromptKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      send();
    }
  };
  const sendDisabled = !ready || (prompt.trim() === '' && (pending ? !!pending.input?.required : true));
  const models = assistant.models();
  const current = state.settings.models[state.settings.provider];
  const modelOptions = models.some((m) => m.id === current) ? models : [{ id: current, name: current }, ...models];
  const markdown = () => conversationMarkdown(state, adapter.appName(), provider);

  return (
    <aside
      className="notes-ai-pane"
      aria-label={t('ai.pane.title')}
      data-testid="ai-pane"
      onKeyDown={(e) => {
        if (e.key === 'Escape' && !state.running) assistant.closePanel();
      }}
    >
      <header className="notes-ai-header">
        <span aria-hidden="true">✦</span>
        <h2>{t('ai.pane.title')}</h2>
        <button type="button" data-testid="ai-settings" onClick={() => assistant.openSettings()}>{t('ai.pane.settings')}</button>
        <button type="button" aria-label={t('common.close')} onClick={() => assistant.closePanel()}>×</button>
      </header>
      {!state.settings.enabled || !ready ? (
        <div className="notes-ai-setup">
          <p>{!state.settings.enabled ? t('ai.pane.off') : state.hasKey === null ? t('ai.pane.loading') : t('ai.pane.noKey', { provider })}</p>
          <button type="button" onClick={() => assistant.openSettings()}>{t('ai.pane.openSettings')}</button>
        </div>
      ) : null}
      <p className="notes-ai-note">{t('ai.notice', { provider })}</p>
      <p className="notes-ai-context" data-testid="ai-context">{t('ai.pane.context', { what: adapter.selectionLabel() })}</p>
      <label className="notes-ai-include">
        <input type="checkbox" data-testid="ai-include" checked={state.includeDocument} onChange={(e) => assistant.setIncludeDocument(e.target.checked)} />
        {t('ai.pane.includeDocument')}
      </label>
      {state.includeDocument ? (
        <p className={size > LARGE_DOCUMENT ? 'notes-ai-warning' : 'notes-ai-note'} data-testid="ai-doc-size">
          {t(size > DOCUMENT_LIMIT ? 'ai.pane.docTooLarge' : size > LARGE_DOCUMENT ? 'ai.pane.docLarge' : 'ai.pane.docSize', { chars, tokens, provider })}
        </p>
      ) : null}
      <div role="group" aria-label={t('ai.pane.actions')} className="notes-ai-actions">
        {actions.map((a) => {
          const noSelection = a.needsSelection && !adapter.hasSelection();
          return (
            <button
              key={a.id}
              type="button"
              data-testid={`ai-action-${a.id}`}
              aria-pressed={pending?.id === a.id}
              disabled={!ready || state.running || noSelection || !!a.unavailable?.()}
              title={noSelection ? t('ai.pane.selectFirst') : undefined}
              onClick={() => {
                if (a.input) {
                  setPending(pending?.id === a.id ? null : a);
                  promptRef.current?.focus();
                } else start(a, '');
              }}
            >
              {a.label}
            </button>
          );
        })}
      </div>
      {waiting ? (
        <div role="alert" className="notes-ai-needs" data-testid="ai-needs-document">
          <p>{t('ai.pane.needsDocument', { chars, provider })}</p>
          <button
            type="button"
            data-testid="ai-include-and-run"
            onClick={() => {
              assistant.setIncludeDocument(true);
              const w = waiting;
              setWaiting(null);
              start(w.action, w.input);
            }}
          >
            {t('ai.pane.includeAndRun')}
          </button>
        </div>
      ) : null}
      <ol className="notes-ai-turns" aria-live="polite" ref={listRef}>
        {state.turns.map((turn) => (
          <TurnView key={turn.id} turn={turn} assistant={assistant} />
        ))}
      </ol>
      <form className="notes-ai-form" onSubmit={send}>
        {pending ? (
          <div className="notes-ai-pending">
            {pending.label}
            <button type="button" aria-label={t('common.cancel')} onClick={() => setPending(null)}>×</button>
          </div>
        ) : null}
        <textarea
          ref={promptRef}
          rows={3}
          data-testid="ai-prompt"
          aria-label={t('ai.pane.prompt')}
          placeholder={pending?.input?.placeholder || t('ai.pane.promptPlaceholder')}
          disabled={!ready}
          value={prompt}
          onChange={(e) => setPrompt(e.target.value)}
          onKeyDown={onPromptKey}
        />
        <div className="notes-ai-form-row">
          <label>
            {t('ai.pane.model')}
            <select value={current} disabled={state.running} onChange={(e) => assistant.saveSettings({ models: { ...state.settings.models, [state.settings.provider]: e.target.value } })}>
              {modelOptions.map((m) => (
                <option key={m.id} value={m.id}>{m.name}</option>
              ))}
            </select>
          </label>
          {state.running ? (
            <button type="button" data-testid="ai-stop" onClick={() => assistant.stop()}>{t('ai.pane.stop')}</button>
          ) : (
            <button type="submit" data-testid="ai-send" disabled={sendDisabled}>{t('ai.pane.send')}</button>
          )}
        </div>
      </form>
      <p className="notes-ai-note">
        {t('ai.pane.usage', { input: formatNumber(state.usage.input), output: formatNumber(state.usage.output) })}
        {state.usage.cacheRead ? ` (${t('ai.pane.usageCached', { read: formatNumber(state.usage.cacheRead) })})` : ''}
      </p>
      {state.turns.length && !state.running ? (
        <div className="notes-ai-export">
          <button type="button" onClick={() => assistant.clearConversation()}>{t('ai.pane.clear')}</button>
          <button
            type="button"
            data-testid="ai-export-save"
            onClick={() => {
              saveConversation(markdown());
              setExportNote(t('ai.pane.exportSaved'));
            }}
          >
            {t('ai.pane.exportSave')}
          </button>
          <button
            type="button"
            onClick={() =>
              navigator.clipboard?.writeText(markdown()).then(
                () => setExportNote(t('ai.pane.exportCopied')),
                () => {},
              )
            }
          >
            {t('ai.pane.exportCopy')}
          </button>
          {exportNote ? <span role="status">{exportNote}</span> : null}
        </div>
      ) : null}
    </aside>
  );
}
