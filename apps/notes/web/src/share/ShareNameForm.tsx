import { useEffect, useRef, useState } from 'react';
import { useT } from '../i18n';

const NAME_MAX = 80;

/** Asks for the name others see; `done` runs once the name is saved. */
export function ShareNameForm({
  intro,
  initial,
  save,
  done,
  testId,
}: {
  intro: string;
  initial: string;
  save: (name: string) => Promise<unknown>;
  done?: () => void;
  testId?: string;
}) {
  const t = useT();
  const [name, setName] = useState(initial);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  const ok = name.trim() !== '';
  return (
    <form
      className="notes-share-name"
      data-testid={testId}
      onSubmit={(e) => {
        e.preventDefault();
        if (!ok) return;
        void save(name).then(() => done?.());
      }}
    >
      <p>{intro}</p>
      <label>
        {t('notes.share.yourName')}
        <input ref={input} type="text" data-testid="share-name" maxLength={NAME_MAX} value={name} onChange={(e) => setName(e.target.value)} />
      </label>
      <div className="vk-buttons">
        <button type="submit" className="vk-button vk-primary notes-accent-button" data-testid="share-name-ok" disabled={!ok}>
          {t('notes.share.continue')}
        </button>
      </div>
    </form>
  );
}
