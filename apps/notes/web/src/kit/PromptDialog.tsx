import { useEffect, useId, useState } from 'react';
import { useT } from '../i18n';
import { Modal } from './Modal';

export interface PromptDialogProps {
  open: boolean;
  title: string;
  label: string;
  initial?: string;
  confirmLabel?: string;
  onSubmit: (text: string) => void;
  onClose: () => void;
  testId?: string;
}

export function PromptDialog({ open, title, label, initial = '', confirmLabel, onSubmit, onClose, testId = 'prompt-dialog' }: PromptDialogProps) {
  const t = useT();
  const [text, setText] = useState(initial);
  const id = useId();
  useEffect(() => {
    if (open) setText(initial);
  }, [open, initial]);
  return (
    <Modal open={open} title={title} onClose={onClose} testId={testId}>
      <form
        className="vk-prompt"
        onSubmit={(e) => {
          e.preventDefault();
          const v = text.trim();
          if (v) onSubmit(v);
        }}
      >
        <label htmlFor={id}>{label}</label>
        <input id={id} className="vk-input" autoComplete="off" value={text} onChange={(e) => setText(e.target.value)} data-testid="prompt-input" />
        <div className="vk-buttons">
          <button type="button" className="vk-button" onClick={onClose}>
            {t('common.cancel')}
          </button>
          <button type="submit" className="vk-button vk-primary" data-testid="prompt-ok">
            {confirmLabel ?? t('common.ok')}
          </button>
        </div>
      </form>
    </Modal>
  );
}
