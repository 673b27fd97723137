import { useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { useT } from '../i18n';
import { BottomSheet } from './BottomSheet';
import { useCompact, useInCompactStrip } from './compact';
import { KitIcon } from './KitIcon';
import { MenuList, Popup, type MenuItem, type PopupContent } from './menus';
import { withShortcut } from './shortcuts';

type Icon = string | ReactNode;

const iconOf = (icon: Icon | undefined, size: number) => (typeof icon === 'string' ? <KitIcon name={icon} size={size} /> : icon);

export interface RibbonButtonProps {
  label: string;
  icon?: Icon;
  size?: 'small' | 'large';
  showLabel?: boolean;
  pressed?: boolean;
  disabled?: boolean;
  shortcut?: string;
  tooltip?: string;
  onClick?: () => void;
  testId?: string;
}

function ButtonFace({ label, icon, size = 'small', showLabel, touch, chevron }: { label: string; icon?: Icon; size?: 'small' | 'large'; showLabel?: boolean; touch: boolean; chevron?: boolean }) {
  if (touch)
    return (
      <>
        {iconOf(icon, 22)}
        <span className="vk-rb-label">{label}</span>
      </>
    );
  if (size === 'large')
    return (
      <>
        {iconOf(icon, 22)}
        <span className="vk-rb-label vk-rb-two-lines">
          {label}
          {chevron && <KitIcon name="chevronDown" size={10} />}
        </span>
      </>
    );
  return (
    <>
      {iconOf(icon, 16)}
      {(showLabel || !icon) && <span className="vk-rb-label">{label}</span>}
      {chevron && <KitIcon name="chevronDown" size={10} />}
    </>
  );
}

function buttonClass(size: string | undefined, touch: boolean): string {
  return `vk-rb ${touch ? 'vk-rb-touch' : size === 'large' ? 'vk-rb-large' : 'vk-rb-small'}`;
}

export function RibbonButton({ label, icon, size, showLabel, pressed, disabled, shortcut, tooltip, onClick, testId }: RibbonButtonProps) {
  const touch = useInCompactStrip();
  return (
    <button
      type="button"
      className={buttonClass(size, touch)}
      aria-label={label}
      aria-pressed={pressed}
      title={withShortcut(tooltip ?? label, shortcut)}
      disabled={disabled}
      onClick={onClick}
      data-testid={testId}
    >
      <ButtonFace label={label} icon={icon} size={size} showLabel={showLabel} touch={touch} />
    </button>
  );
}

export function RibbonRow({ children }: { children?: ReactNode }) {
  return <div className={`vk-rb-row${useInCompactStrip() ? ' vk-nowrap' : ''}`}>{children}</div>;
}

export function RibbonColumn({ children }: { children?: ReactNode }) {
  return <div className={`vk-rb-col${useInCompactStrip() ? ' vk-nowrap' : ''}`}>{children}</div>;
}

/** Open state of a button's popup: closes when disabled, Escape focuses the button again. */
function usePopupButton(disabled?: boolean) {
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const id = useId();
  useEffect(() => {
    if (disabled) setOpen(false);
  }, [disabled]);
  const close = () => setOpen(false);
  const keys = (e: React.KeyboardEvent) => {
    if (e.key === 'ArrowDown' && !open) {
      e.preventDefault();
      setOpen(true);
    }
  };
  const escape = (e: React.KeyboardEvent) => {
    if (e.key === 'Escape' && open) {
      e.preventDefault();
      e.stopPropagation();
      setOpen(false);
      button.current?.focus();
    }
  };
  return { open, setOpen, button, id, close, keys, escape };
}

export interface DropdownButtonProps {
  label: string;
  icon?: Icon;
  size?: 'small' | 'large';
  showLabel?: boolean;
  disabled?: boolean;
  tooltip?: string;
  menu: PopupContent;
  testId?: string;
  face?: ReactNode;
}

export function DropdownButton({ label, icon, size, showLabel, disabled, tooltip, menu, testId, face }: DropdownButtonProps) {
  const touch = useInCompactStrip();
  const p = usePopupButton(disabled);
  return (
    <span className="vk-rb-anchor" onKeyDown={p.escape}>
      <button
        ref={p.button}
        type="button"
        className={`${buttonClass(size, touch)} vk-rb-dropdown`}
        aria-label={label}
        title={tooltip ?? label}
        aria-haspopup={Array.isArray(menu) ? 'menu' : 'dialog'}
        aria-expanded={p.open}
        aria-controls={p.open ? p.id : undefined}
        disabled={disabled}
        data-testid={testId}
        data-opens-menu=""
        onClick={() => p.setOpen((o) => !o)}
        onKeyDown={p.keys}
      >
        {face ?? <ButtonFace label={label} icon={icon} size={size} showLabel={showLabel} touch={touch} chevron />}
      </button>
      {p.open && <Popup id={p.id} label={label} content={menu} anchor={p.button.current} onClose={p.close} />}
    </span>
  );
}

export interface SplitButtonProps extends RibbonButtonProps {
  menu: MenuItem[];
  menuLabel?: string;
}

export function SplitButton(props: SplitButtonProps) {
  const { label, icon, size, showLabel, pressed, disabled, shortcut, tooltip, onClick, menu, testId } = props;
  const t = useT();
  const touch = useInCompactStrip();
  const compact = useCompact();
  const p = usePopupButton(disabled);
  const menuLabel = props.menuLabel ?? t('ribbon.options', { label });
  if (touch || compact) {
    const all: MenuItem[] = [{ id: 'split-main', label, onSelect: () => onClick?.(), shortcut }, ...menu];
    return (
      <span className="vk-rb-anchor">
        <button ref={p.button} type="button" className={buttonClass(size, touch)} aria-label={label} aria-haspopup="menu" aria-expanded={p.open} disabled={disabled} data-testid={testId} data-opens-menu="" onClick={() => p.setOpen(true)}>
          <ButtonFace label={label} icon={icon} size={size} showLabel={showLabel} touch={touch} chevron />
        </button>
        {p.open && (
          <BottomSheet onClose={p.close} testId="popup-sheet">
            <div className="vk-sheet-body" data-split-sheet="">
              <MenuList label={menuLabel} items={all} onDone={p.close} />
            </div>
          </BottomSheet>
        )}
      </span>
    );
  }
  return (
    <span className="vk-rb-anchor vk-rb-split" onKeyDown={p.escape}>
      <RibbonButton label={label} icon={icon} size={size} showLabel={showLabel} pressed={pressed} disabled={disabled} shortcut={shortcut} tooltip={tooltip} onClick={onClick} testId={testId} />
      <button
        ref={p.button}
        type="button"
        className="vk-rb vk-rb-chevron"
        aria-label={menuLabel}
        title={menuLabel}
        aria-haspopup="menu"
        aria-expanded={p.open}
        aria-controls={p.open ? p.id : undefined}
        disabled={disabled}
        data-opens-menu=""
        data-testid={testId ? `${testId}-menu` : undefined}
        onClick={() => p.setOpen((o) => !o)}
        onKeyDown={p.keys}
      >
        <KitIcon name="chevronDown" size={10} />
      </button>
      {p.open && <Popup id={p.id} label={menuLabel} content={menu} anchor={p.button.current} onClose={p.close} />}
    </span>
  );
}

export function ParagraphStyleSelect({ value, styles, onChange, disabled }: { value: string; styles: { id: string; label: string }[]; onChange: (id: string) => void; disabled?: boolean }) {
  const t = useT();
  const known = styles.some((s) => s.id === value);
  return (
    <select className="vk-select vk-style-select" aria-label={t('fmt.paragraphStyle')} title={t('fmt.paragraphStyle')} value={value} disabled={disabled} onChange={(e) => onChange(e.target.value)} data-testid="paragraph-style">
      {!known && <option value={value}>{value}</option>}
      {styles.map((s) => (
        <option key={s.id} value={s.id}>
          {s.label}
        </option>
      ))}
    </select>
  );
}
