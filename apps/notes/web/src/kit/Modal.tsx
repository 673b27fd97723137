import { useId, useRef, type ReactNode } from 'react';
import { useCompact } from './compact';
import { trapTab, useDialogFocus } from './focus';
import { SheetDialog } from './SheetDialog';

export interface ModalProps {
  open: boolean;
  title: string;
  onClose: () => void;
  children?: ReactNode;
  className?: string;
  testId?: string;
}

export function Modal(props: ModalProps) {
  const compact = useCompact();
  if (!props.open) return null;
  return compact ? <CompactModal {...props} /> : <WindowModal {...props} />;
}

function onDialogKey(e: React.KeyboardEvent<HTMLElement>, onClose: () => void) {
  if (e.key === 'Escape') {
    e.preventDefault();
    e.stopPropagation();
    onClose();
  } else trapTab(e, e.currentTarget);
}

function WindowModal({ title, onClose, children, className, testId }: ModalProps) {
  const panel = useRef<HTMLDivElement>(null);
  const titleId = useId();
  useDialogFocus(panel, true);
  return (
    <div className="vk-modal-overlay">
      <div
        ref={panel}
        className={`vk-modal${className ? ` ${className}` : ''}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        data-testid={testId}
        onKeyDown={(e) => onDialogKey(e, onClose)}
      >
        <h2 id={titleId} className="vk-modal-title">
          {title}
        </h2>
        {children}
      </div>
    </div>
  );
}

function CompactModal({ title, onClose, children, className, testId }: ModalProps) {
  return (
    <SheetDialog label={title} onClose={onClose} testId="dialog-sheet" closeOnBackdrop={false} onKeyDown={(e) => trapTab(e, e.currentTarget)}>
      <div className={className} data-testid={testId}>
        <h2 className="vk-modal-title">{title}</h2>
        {children}
      </div>
    </SheetDialog>
  );
}
