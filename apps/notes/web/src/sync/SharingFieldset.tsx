import { useEffect, useId, useState } from 'react';
import { desktopContext, type RelayInfo, type ShellDesktop } from '../bridge/shellDesktop';
import { useT } from '../i18n';
import './SharingFieldset.css';

/** What the fieldset needs of the desktop context. */
export interface SharingDesktop {
  api: Pick<ShellDesktop, 'setRelay' | 'restart' | 'keysInFile'>;
  relay: RelayInfo;
}

function messageOf(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

/**
 * The relay setting in the Options dialog of the desktop build. A saved
 * address takes effect only after a restart (the page's policy and relay
 * socket are fixed at start-up), so saving restarts at once.
 */
export function SharingFieldset({ desktop = desktopContext() }: { desktop?: SharingDesktop | null }) {
  if (!desktop) return null;
  return <Sharing desktop={desktop} />;
}

function Sharing({ desktop: { api, relay } }: { desktop: SharingDesktop }) {
  const t = useT();
  const id = useId();
  const [address, setAddress] = useState(relay.url);
  const [allowHttp, setAllowHttp] = useState(relay.allowHttp);
  const [error, setError] = useState('');
  const [keysInFile, setKeysInFile] = useState(false);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    let live = true;
    api.keysInFile().then(
      (inFile) => live && setKeysInFile(inFile),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [api]);

  const trimmed = address.trim();
  const changed = trimmed !== relay.url || allowHttp !== relay.allowHttp;
  const canSave = !saving && trimmed !== '' && changed;

  const save = async () => {
    setSaving(true);
    try {
      await api.setRelay(trimmed, allowHttp);
      await api.restart();
    } catch (failure) {
      setError(messageOf(failure));
    } finally {
      setSaving(false);
    }
  };

  return (
    <fieldset className="notes-sharing" data-testid="options-sharing">
      <legend>{t('notes.desktop.sharing')}</legend>
      <label htmlFor={`${id}-url`}>{t('notes.desktop.relayUrl')}</label>
      <input
        id={`${id}-url`}
        type="text"
        data-testid="relay-url"
        spellCheck={false}
        value={address}
        onChange={(e) => {
          setAddress(e.target.value);
          setError('');
        }}
      />
      <label className="notes-sharing-check">
        <input
          type="checkbox"
          data-testid="relay-allow-http"
          checked={allowHttp}
          onChange={(e) => setAllowHttp(e.target.checked)}
        />
        {t('notes.desktop.allowHttp')}
      </label>
      <p className="notes-sharing-hint">{t('notes.desktop.relayHint', { url: relay.defaultUrl })}</p>
      {error && (
        <p className="notes-sharing-error" role="alert">
          {t('notes.desktop.relayInvalid', { message: error })}
        </p>
      )}
      {keysInFile && (
        <p className="notes-sharing-notice" role="status" data-testid="keys-in-file">
          {t('notes.desktop.keysInFile')}
        </p>
      )}
      <div className="notes-sharing-actions">
        {trimmed !== relay.defaultUrl && (
          <button
            type="button"
            data-testid="relay-default"
            onClick={() => {
              setAddress(relay.defaultUrl);
              setAllowHttp(false);
            }}
          >
            {t('notes.desktop.relayDefault')}
          </button>
        )}
        <button type="button" data-testid="relay-save" disabled={!canSave} onClick={() => void save()}>
          {t('notes.desktop.relaySave')}
        </button>
      </div>
    </fieldset>
  );
}
