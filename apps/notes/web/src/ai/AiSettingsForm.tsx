import { useEffect, useState, useSyncExternalStore, type FormEvent } from 'react';
import { useT } from '../i18n';
import type { AiAssistant } from './assistant';
import { describeAiError, oneLine } from './describe';
import { providerDisplayName, providerOrigin } from './provider';
import { normalizeSettings, type AiSettings } from './settings';
import type { ProviderKind } from './types';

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
    <form className="notes-ai-settings" aria-label={t('ai.settings.title')} data-testid="ai-settings-form" onSubmit={save}>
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
      <label>
        <input type="checkbox" checked={work.includeDocument} onChange={(e) => edit({ includeDocument: e.target.checked })} />
        {t('ai.settings.includeDocument')}
      </label>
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
