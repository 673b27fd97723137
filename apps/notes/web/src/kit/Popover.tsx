import { useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { useCompact } from './compact';
import { SheetDialog } from './SheetDialog';

export interface PopoverProps {
  label: string;
  disabled?: boolean;
  trigger: ReactNode;
  children: (close: () => void) => ReactNode;
  role?: string;
  testId?: string;
}

/** A mouse press outside el calls onOutside while active. */
export function useOutsidePress(active: boolean, els: () => (Element | null)[], onOutside: () => void): void {
  const cb = useRef(onOutside);
  cb.current = onOutside;
  useEffect(() => {
    if (!active) return;
    const down = (e: MouseEvent) => {
      const target = e.target as Node | null;
      if (target && els().some((el) => el?.contains(target))) return;
      cb.current();
    };
    document.addEventListener('mousedown', down, true);
    return () => document.removeEventListener('mousedown', down, true);
    // els is read at press time
  }, [active]);
}

export function Popover({ label, disabled, trigger, children, role = 'dialog', testId }: PopoverProps) {
  const compact = useCompact();
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const id = useId();
  const close = () => {
    setOpen(false);
    button.current?.focus();
  };
  useEffect(() => {
    if (disabled) setOpen(false);
  }, [disabled]);
  useOutsidePress(open && !compact, () => [button.current, panel.current], () => setOpen(false));
  return (
    <span className="vk-popover-anchor">
      <button
        ref={button}
        type="button"
        className="vk-icon-button"
        aria-label={label}
        title={label}
        aria-haspopup={role as 'dialog'}
        aria-expanded={open}
        aria-controls={open ? id : undefined}
        disabled={disabled}
        data-testid={testId}
        onClick={() => setOpen((o) => !o)}
      >
        {trigger}
      </button>
      {open &&
        (compact ? (
          <SheetDialog label={label} onClose={close} role={role} id={id} testId="popover-sheet">
            {children(close)}
          </SheetDialog>
        ) : (
          <div
            ref={panel}
            id={id}
            role={role}
            aria-label={label}
            className="vk-popover"
            onKeyDown={(e) => {
              if (e.key === 'Escape') {
                e.preventDefault();
                e.stopPropagation();
                close();
              }
            }}
          >
            {children(close)}
          </div>
        ))}
    </span>
  );
}
