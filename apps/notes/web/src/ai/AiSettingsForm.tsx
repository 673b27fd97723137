import { useEffect, useState, useSyncExternalStore, type FormEvent } from 'react';
import { LANGUAGES, languageById, useLocale, useT } from '../i18n';
import type { AiAssistant } from './assistant';
import { describeAiError, oneLine } from './describe';
import { providerDisplayName, providerOrigin } from './provider';
import { EFFORTS, normalizeSettings, type ActionOverride, type AiSettings } from './settings';
import type { Effort, ModelInfo, ProviderKind } from './types';

const validUrl = (text: string) => {
  try {
    new URL(text.trim());
    return true;
  } catch {
    return false;
  }
};

/** The AI page of the Options dialog: edits a working copy, saves on submit. */
export function AiSettingsForm({ assistant, onClose }: { assistant: AiAssistant; onClose: () => void }) {
  const t = useT();
  const locale = useLocale();
  const state = useSyncExternalStore(
    (l) => assistant.subscribe(l),
    () => assistant.getState(),
  );
  const [work, setWork] = useState<AiSettings>(() => state.settings);
  const [key, setKey] = useState('');
  const [otherModel, setOtherModel] = useState(false);
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);
  const [inFile, setInFile] = useState(false);
  useEffect(() => {
    void assistant.loadKey();
  }, [assistant]);
  useEffect(() => {
    void assistant.keyInFile().then(setInFile, () => setInFile(false));
  }, [assistant, state.hasKey]);

  const edit = (patch: Partial<AiSettings>) => {
    setResult(null);
    setWork((w) => ({ ...w, ...patch }));
  };
  const provider = work.provider;
  const baseUrl = work.baseUrls[provider];
  const urlOk = validUrl(baseUrl);
  const models = assistant.modelsOf(provider);
  const model = work.models[provider];
  const showOther = otherModel || !models.some((m) => m.id === model);
  const flagged = work.reasoningModels.includes(model.trim());
  const keyStored = state.hasKey === true && state.settings.provider === provider;
  const placeholder = keyStored ? t('ai.settings.keySaved') : provider === 'openai' ? t('ai.settings.keyOptional') : undefined;

  const save = async (e: FormEvent) => {
    e.preventDefault();
    if (busy || !urlOk) return;
    setBusy(true);
    try {
      assistant.saveSettings(normalizeSettings(work));
      if (key.trim() !== '') await assistant.setKey(key);
      onClose();
    } catch (err) {
      setResult({ ok: false, text: oneLine(describeAiError(err, t)) });
    } finally {
      setBusy(false);
    }
  };
  const test = async () => {
    setBusy(true);
    setResult(null);
    try {
      setResult(await assistant.test({ provider, baseUrl, model, key }, t));
    } finally {
      setBusy(false);
    }
  };

  return (
    // Out-of-range numbers are clamped when the settings are normalised, not refused.
    <form noValidate className="notes-ai-settings" aria-label={t('ai.settings.title')} data-testid="ai-settings-form" onSubmit={save}>
      <label>
        <input type="checkbox" data-testid="ai-enable" checked={work.enabled} onChange={(e) => edit({ enabled: e.target.checked })} />
        {t('ai.settings.enable')}
      </label>
      <p className="notes-ai-note">
        {t('ai.notice', { provider: providerDisplayName(work) })} {t('ai.settings.noServer')}
      </p>
      <label>
        {t('ai.settings.provider')}
        <select
          data-testid="ai-provider"
          value={provider}
          onChange={(e) => {
            const next = e.target.value as ProviderKind;
            setKey('');
            setOtherModel(!assistant.modelsOf(next).some((m) => m.id === work.models[next]));
            edit({ provider: next });
          }}
        >
          <option value="anthropic">{t('ai.settings.providerAnthropic')}</option>
          <option value="openai">{t('ai.settings.providerOpenAi')}</option>
        </select>
      </label>
      <label>
        {t('ai.settings.key')}
        <input type="password" data-testid="ai-key" autoComplete="off" spellCheck={false} placeholder={placeholder} value={key} onChange={(e) => (setResult(null), setKey(e.target.value))} />
      </label>
      <button
        type="button"
        disabled={!keyStored || busy}
        onClick={() => void assistant.forgetKey().then(() => setResult({ ok: true, text: t('ai.settings.keyForgotten') }))}
      >
        {t('ai.settings.forgetKey')}
      </button>
      <p className="notes-ai-note" data-testid="ai-key-where">{t(inFile ? 'ai.settings.keyFile' : 'ai.settings.keyDesktop')}</p>
      <label>
        {t(provider === 'anthropic' ? 'ai.settings.baseUrlAdvanced' : 'ai.settings.baseUrl')}
        <input data-testid="ai-base-url" aria-invalid={!urlOk} spellCheck={false} value={baseUrl} onChange={(e) => edit({ baseUrls: { ...work.baseUrls, [provider]: e.target.value } })} />
      </label>
      {provider === 'openai' ? <p className="notes-ai-note">{t('ai.settings.baseUrlNote')}</p> : null}
      <label>
        {t('ai.settings.model')}
        <select
          value={showOther ? '' : model}
          onChange={(e) => {
            if (e.target.value === '') setOtherModel(true);
            else {
              setOtherModel(false);
              edit({ models: { ...work.models, [provider]: e.target.value } });
            }
          }}
        >
          {models.map((m) => (
            <option key={m.id} value={m.id}>{m.name}</option>
          ))}
          <option value="">{t('ai.settings.modelOther')}</option>
        </select>
      </label>
      {showOther ? (
        <label>
          {t('ai.settings.modelId')}
          <input data-testid="ai-model-id" spellCheck={false} value={model} onChange={(e) => edit({ models: { ...work.models, [provider]: e.target.value } })} />
        </label>
      ) : null}
      {provider === 'openai' ? (
        <>
          <ModelFlag label={t('ai.settings.vision')} note={t('ai.settings.visionNote')} testId="ai-vision" model={model} list={work.visionModels} onChange={(visionModels) => edit({ visionModels })} />
          <ModelFlag label={t('ai.settings.reasoningFlag')} note={t('ai.settings.reasoningFlagNote')} testId="ai-reasoning-flag" model={model} list={work.reasoningModels} onChange={(reasoningModels) => edit({ reasoningModels })} />
        </>
      ) : null}
      <div className="notes-ai-form-row">
        <label>
          {t('ai.settings.maxTokens')}
          <input type="number" data-testid="ai-max-tokens" min={1} max={128000} step={1} value={Number.isFinite(work.maxTokens) ? work.maxTokens : ''} onChange={(e) => edit({ maxTokens: e.target.valueAsNumber })} />
        </label>
        <label>
          {t('ai.settings.temperature')}
          <input type="number" data-testid="ai-temperature" min={0} max={2} step={0.1} value={Number.isFinite(work.temperature) ? work.temperature : ''} onChange={(e) => edit({ temperature: e.target.valueAsNumber })} />
        </label>
      </div>
      <p className="notes-ai-note">{t('ai.settings.temperatureNote')}</p>
      <label>
        {t('ai.settings.reasoning')}
        <select data-testid="ai-effort" value={work.effort} disabled={provider === 'openai' && !flagged} onChange={(e) => edit({ effort: e.target.value as Effort })}>
          {EFFORTS.map((level) => (
            <option key={level} value={level}>{t(`ai.effort.${level}`)}</option>
          ))}
        </select>
      </label>
      <p className="notes-ai-note" data-testid="ai-effort-note">
        {t(provider === 'anthropic' ? 'ai.settings.reasoningNote' : flagged ? 'ai.settings.reasoningOpenAiNote' : 'ai.settings.reasoningAnthropicOnly')}
      </p>
      <label>
        {t('ai.settings.replyIn')}
        <select data-testid="ai-reply-in" value={work.replyLanguage} onChange={(e) => edit({ replyLanguage: e.target.value })}>
          <option value="ui">{t('ai.settings.replyUi', { language: languageById(locale).label })}</option>
          <option value="document">{t('ai.settings.replyDocument')}</option>
          {LANGUAGES.map((l) => (
            <option key={l.id} value={l.id}>{l.label}</option>
          ))}
        </select>
      </label>
      <p className="notes-ai-note">{t('ai.settings.replyNote')}</p>
      {assistant.actionList.length > 0 ? (
        <ActionTable
          actions={assistant.actionList}
          models={models}
          defaultModel={model}
          reasoning={provider === 'anthropic' || work.reasoningModels.length > 0}
          overrides={work.actionOverrides[provider]}
          onChange={(next) => edit({ actionOverrides: { ...work.actionOverrides, [provider]: next } })}
        />
      ) : null}
      <label>
        <input type="checkbox" checked={work.includeDocument} onChange={(e) => edit({ includeDocument: e.target.checked })} />
        {t('ai.settings.includeDocument')}
      </label>
      <p className="notes-ai-note">{t('ai.settings.includeDocumentNote')}</p>
      <p className="notes-ai-note">{urlOk ? t('ai.settings.contactsDesktop', { origin: providerOrigin(work) }) : t('ai.settings.badUrl')}</p>
      {result ? (
        <p role="status" data-testid="ai-settings-result" className={result.ok ? 'notes-ai-note' : 'notes-ai-error'}>
          {result.text}
        </p>
      ) : null}
      <div className="notes-ai-form-row">
        <button type="button" data-testid="ai-test" disabled={busy || !urlOk} onClick={() => void test()}>{t('ai.settings.test')}</button>
        <button type="button" onClick={onClose}>{t('common.cancel')}</button>
        <button type="submit" data-testid="ai-save" disabled={busy || !urlOk}>{t('ai.settings.save')}</button>
      </div>
    </form>
  );
}

/** A check box that puts the current model id into a list of flagged models, or takes it out. */
function ModelFlag(props: { label: string; note: string; testId: string; model: string; list: string[]; onChange: (list: string[]) => void }) {
  const { model, list } = props;
  const on = list.includes(model.trim());
  return (
    <>
      <label>
        <input
          type="checkbox"
          data-testid={props.testId}
          checked={on}
          onChange={(e) => props.onChange(e.target.checked ? [...list, model.trim()] : list.filter((m) => m !== model.trim()))}
        />
        {props.label}
      </label>
      <p className="notes-ai-note">{props.note}</p>
    </>
  );
}

/** Per-action model and reasoning pins of one provider; "Default" removes that part of a pin. */
function ActionTable(props: {
  actions: { id: string; label: string }[];
  models: ModelInfo[];
  defaultModel: string;
  reasoning: boolean;
  overrides: Record<string, ActionOverride>;
  onChange: (next: Record<string, ActionOverride>) => void;
}) {
  const t = useT();
  const { overrides } = props;
  const pin = (id: string, part: keyof ActionOverride, value: string) => {
    const entry: ActionOverride = { ...overrides[id] };
    if (value === '') delete entry[part];
    else if (part === 'effort') entry.effort = value as Effort;
    else entry.model = value;
    const next = { ...overrides };
    if (entry.model === undefined && entry.effort === undefined) delete next[id];
    else next[id] = entry;
    props.onChange(next);
  };
  return (
    <fieldset className="notes-ai-actions-table" data-testid="ai-action-overrides">
      <legend>{t('ai.settings.actions')}</legend>
      <p className="notes-ai-note">{t('ai.settings.actionsNote')}</p>
      <table>
        <thead>
          <tr>
            <th scope="col">{t('ai.settings.actionsAction')}</th>
            <th scope="col">{t('ai.settings.actionsModel')}</th>
            <th scope="col">{t('ai.settings.actionsReasoning')}</th>
          </tr>
        </thead>
        <tbody>
          {props.actions.map((a) => {
            const o = overrides[a.id] ?? {};
            const pinnedElsewhere = o.model !== undefined && !props.models.some((m) => m.id === o.model);
            return (
              <tr key={a.id} data-action={a.id}>
                <th scope="row">{a.label}</th>
                <td>
                  <select aria-label={t('ai.settings.actionsModelOf', { action: a.label })} value={o.model ?? ''} onChange={(e) => pin(a.id, 'model', e.target.value)}>
                    <option value="">{t('ai.settings.actionsDefault', { model: props.defaultModel })}</option>
                    {pinnedElsewhere ? <option value={o.model}>{o.model}</option> : null}
                    {props.models.map((m) => (
                      <option key={m.id} value={m.id}>{m.name}</option>
                    ))}
                  </select>
                </td>
                <td>
                  <select aria-label={t('ai.settings.actionsReasoningOf', { action: a.label })} value={o.effort ?? ''} disabled={!props.reasoning} onChange={(e) => pin(a.id, 'effort', e.target.value)}>
                    <option value="">{t('ai.settings.actionsDefaultReasoning')}</option>
                    {EFFORTS.map((level) => (
                      <option key={level} value={level}>{t(`ai.effort.${level}`)}</option>
                    ))}
                  </select>
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </fieldset>
  );
}
