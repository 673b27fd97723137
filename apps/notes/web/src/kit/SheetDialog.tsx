import { useRef, type ReactNode } from 'react';
import { BottomSheet } from './BottomSheet';
import { useDialogFocus } from './focus';

export interface SheetDialogProps {
  label: string;
  onClose: () => void;
  children?: ReactNode;
  role?: string;
  id?: string;
  testId?: string;
  closeOnBackdrop?: boolean;
  onKeyDown?: (e: React.KeyboardEvent<HTMLDivElement>) => void;
}

export function SheetDialog({ label, onClose, children, role = 'dialog', id, testId, closeOnBackdrop, onKeyDown }: SheetDialogProps) {
  const body = useRef<HTMLDivElement>(null);
  useDialogFocus(body, true);
  return (
    <BottomSheet onClose={onClose} testId={testId} closeOnBackdrop={closeOnBackdrop}>
      <div
        ref={body}
        id={id}
        role={role}
        aria-modal={role === 'dialog' ? true : undefined}
        aria-label={label}
        tabIndex={-1}
        className="vk-sheet-body"
        onKeyDown={(e) => {
          onKeyDown?.(e);
          if (e.key === 'Escape' && !e.defaultPrevented) {
            e.preventDefault();
            e.stopPropagation();
            onClose();
          }
        }}
      >
        {children}
      </div>
    </BottomSheet>
  );
}
