// A small modal frame for the notes dialogs until they move onto the kit's own modal.
import { useEffect, useId, useRef, type ReactNode } from 'react';
import './dialogs.css';

export function NotesDialog({ title, testId, onClose, children }: { title: string; testId: string; onClose: () => void; children?: ReactNode }) {
  const id = useId();
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = box.current;
    el?.querySelector<HTMLElement>('button, input, select, [tabindex]')?.focus();
  }, []);
  return (
    <div className="notes-dialog-backdrop" onMouseDown={(e) => { if (e.target === e.currentTarget) onClose(); }}>
      <div
        ref={box}
        className="notes-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby={id}
        data-testid={testId}
        onKeyDown={(e) => {
          if (e.key === 'Escape') {
            e.stopPropagation();
            onClose();
          }
        }}
      >
        <h2 id={id} className="notes-dialog-title">{title}</h2>
        {children}
      </div>
    </div>
  );
}
