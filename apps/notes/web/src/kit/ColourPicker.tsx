import { useState } from 'react';
import { useT } from '../i18n';
import { DEFAULT_THEME, STANDARD_COLOURS, THEME_GRID_SLOTS, THEME_GRID_TINTS, applyTint, parseHex, resolveColour, type ColourTheme, type ColourValue } from './colour';
import { KitIcon } from './KitIcon';
import { DropdownButton } from './ribbonControls';

const COLUMNS = 10;

export interface ColourPanelProps {
  kind: 'text' | 'fill';
  theme?: ColourTheme;
  onSelect: (value: ColourValue | null) => void;
}

/** Arrow keys over a grid with one focusable cell: by one cell, or by a row. */
function gridKeys(e: React.KeyboardEvent<HTMLElement>, count: number, index: number, setIndex: (i: number) => void) {
  const delta: Record<string, number> = { ArrowRight: 1, ArrowLeft: -1, ArrowDown: COLUMNS, ArrowUp: -COLUMNS };
  if (!(e.key in delta)) return;
  e.preventDefault();
  e.stopPropagation();
  const to = index + delta[e.key];
  if (to < 0 || to >= count) return;
  setIndex(to);
  e.currentTarget.querySelectorAll<HTMLElement>('[data-cell]')[to]?.focus();
}

export function ColourPanel({ kind, theme = DEFAULT_THEME, onSelect }: ColourPanelProps) {
  const t = useT();
  const [cell, setCell] = useState(0);
  const [std, setStd] = useState(0);
  const [hex, setHex] = useState('');
  const parsed = parseHex(hex);
  const cells = THEME_GRID_TINTS.flatMap((tint) => THEME_GRID_SLOTS.map((slot) => ({ slot, tint })));
  const apply = () => parsed && onSelect({ kind: 'rgb', value: parsed });
  return (
    <div className="vk-colour-panel" data-testid="colour-panel">
      <button type="button" className="vk-colour-none" onClick={() => onSelect(null)} data-testid="colour-none">
        {t(kind === 'text' ? 'color.automatic' : 'color.noFill')}
      </button>
      <div className="vk-small vk-muted">{t('color.theme')}</div>
      <div className="vk-colour-grid" role="grid" aria-label={t('color.theme')} onKeyDown={(e) => gridKeys(e, cells.length, cell, setCell)} data-testid="colour-theme-grid">
        {cells.map((c, i) => {
          const value: ColourValue = { kind: 'theme', value: c };
          const name = t('color.themeCell', { slot: c.slot, tint: c.tint });
          return (
            <button
              key={`${c.slot}${c.tint}`}
              type="button"
              data-cell=""
              className="vk-colour-cell"
              style={{ background: `#${applyTint(theme[c.slot] ?? DEFAULT_THEME[c.slot], c.tint)}` }}
              aria-label={name}
              title={name}
              tabIndex={i === cell ? 0 : -1}
              onFocus={() => setCell(i)}
              onClick={() => onSelect(value)}
            />
          );
        })}
      </div>
      <div className="vk-small vk-muted">{t('color.standard')}</div>
      <div className="vk-colour-grid" role="grid" aria-label={t('color.standard')} onKeyDown={(e) => gridKeys(e, STANDARD_COLOURS.length, std, setStd)}>
        {STANDARD_COLOURS.map((c, i) => {
          const name = t('color.standardCell', { hex: c });
          return (
            <button
              key={c}
              type="button"
              data-cell=""
              className="vk-colour-cell"
              style={{ background: `#${c}` }}
              aria-label={name}
              title={name}
              tabIndex={i === std ? 0 : -1}
              onFocus={() => setStd(i)}
              onClick={() => onSelect({ kind: 'rgb', value: c })}
            />
          );
        })}
      </div>
      <div className="vk-colour-hex">
        <input
          className="vk-input"
          aria-label={t('color.hex')}
          placeholder="RRGGBB"
          maxLength={7}
          value={hex}
          aria-invalid={hex !== '' && !parsed}
          data-testid="colour-hex"
          onChange={(e) => setHex(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              apply();
            }
          }}
        />
        <button type="button" className="vk-button" disabled={!parsed} onClick={apply} data-testid="colour-apply">
          {t('color.apply')}
        </button>
      </div>
    </div>
  );
}

export interface ColourButtonProps {
  label: string;
  kind: 'text' | 'fill';
  value: ColourValue;
  theme?: ColourTheme;
  disabled?: boolean;
  onSelect: (value: ColourValue | null) => void;
  testId?: string;
}

export function ColourButton({ label, kind, value, theme, disabled, onSelect, testId }: ColourButtonProps) {
  const bar = resolveColour(value, theme) ?? (kind === 'text' ? 'currentColor' : 'transparent');
  return (
    <DropdownButton
      label={label}
      disabled={disabled}
      testId={testId}
      face={
        <span className="vk-colour-face">
          <KitIcon name={kind === 'text' ? 'textColor' : 'fillColor'} />
          <span className="vk-colour-bar" style={{ background: bar }} />
          <KitIcon name="chevronDown" size={10} />
        </span>
      }
      menu={(close) => (
        <ColourPanel
          kind={kind}
          theme={theme}
          onSelect={(v) => {
            close();
            onSelect(v);
          }}
        />
      )}
    />
  );
}
