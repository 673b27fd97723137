import { useRef, useState, type ReactNode } from 'react';
import { useT } from '../i18n';
import { CompactStripContext } from './compact';

const DRAG_START_PX = 4;
const CLOSE_DRAG_PX = 80;

export interface BottomSheetProps {
  onClose: () => void;
  children?: ReactNode;
  closeOnBackdrop?: boolean;
  testId?: string;
}

/** A full-width sheet at the bottom, closed by its handle (click or a long enough drag down). */
export function BottomSheet({ onClose, children, closeOnBackdrop = true, testId = 'bottom-sheet' }: BottomSheetProps) {
  const t = useT();
  const [offset, setOffset] = useState(0);
  const drag = useRef<{ id: number; y: number; moved: boolean } | null>(null);
  const onDown = (e: React.PointerEvent<HTMLButtonElement>) => {
    drag.current = { id: e.pointerId, y: e.clientY, moved: false };
    e.currentTarget.setPointerCapture?.(e.pointerId);
  };
  const onMove = (e: React.PointerEvent) => {
    const d = drag.current;
    if (!d || d.id !== e.pointerId) return;
    const dy = e.clientY - d.y;
    if (!d.moved && Math.abs(dy) > DRAG_START_PX) d.moved = true;
    if (d.moved) setOffset(Math.max(0, dy));
  };
  const onUp = (e: React.PointerEvent) => {
    const d = drag.current;
    if (!d || d.id !== e.pointerId) return;
    drag.current = null;
    const dy = e.clientY - d.y;
    setOffset(0);
    if (!d.moved || dy >= CLOSE_DRAG_PX) onClose();
  };
  return (
    <CompactStripContext.Provider value={false}>
      <div className="vk-sheet-backdrop" data-testid={`${testId}-backdrop`} onClick={closeOnBackdrop ? onClose : undefined} />
      <div className="vk-sheet" data-testid={testId} style={offset ? { transform: `translateY(${offset}px)` } : undefined}>
        <button
          type="button"
          className="vk-sheet-handle"
          data-testid="sheet-handle"
          data-sheet-handle=""
          tabIndex={-1}
          aria-label={t('compact.closeSheet')}
          onPointerDown={onDown}
          onPointerMove={onMove}
          onPointerUp={onUp}
          onPointerCancel={() => {
            drag.current = null;
            setOffset(0);
          }}
        />
        {children}
      </div>
    </CompactStripContext.Provider>
  );
}
