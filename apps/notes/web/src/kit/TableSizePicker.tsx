import { useEffect, useRef, useState } from 'react';
import { useT } from '../i18n';
import { galleryKeyDown } from './gallery';

export function TableSizePicker({ onPick, rows = 8, cols = 8 }: { onPick: (rows: number, cols: number) => void; rows?: number; cols?: number }) {
  const t = useT();
  const [at, setAt] = useState<[number, number]>([1, 1]);
  const grid = useRef<HTMLDivElement>(null);
  useEffect(() => grid.current?.querySelector<HTMLElement>('[data-gallery-item]')?.focus(), []);
  const cells = [];
  for (let r = 1; r <= rows; r++) {
    for (let c = 1; c <= cols; c++) {
      cells.push(
        <button
          key={`${r}-${c}`}
          type="button"
          className={`vk-table-cell${r <= at[0] && c <= at[1] ? ' vk-on' : ''}`}
          data-gallery-item=""
          data-testid={`table-cell-${r}-${c}`}
          aria-label={t('table.size', { rows: r, cols: c })}
          onMouseEnter={() => setAt([r, c])}
          onFocus={() => setAt([r, c])}
          onClick={() => onPick(r, c)}
        />,
      );
    }
  }
  return (
    <div className="vk-table-picker">
      <div
        ref={grid}
        role="group"
        aria-label={t('table.sizeLabel')}
        className="vk-table-grid"
        style={{ gridTemplateColumns: `repeat(${cols}, 18px)` }}
        onKeyDown={(e) => galleryKeyDown(e, cols)}
      >
        {cells}
      </div>
      <div aria-live="polite" className="vk-small" data-testid="table-size">
        {t('table.size', { rows: at[0], cols: at[1] })}
      </div>
    </div>
  );
}
