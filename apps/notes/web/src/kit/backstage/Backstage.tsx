import './backstage.css';
import { useEffect, useRef, type ReactNode } from 'react';
import { useT } from '../../i18n';
import { formatShortcut } from '../shortcuts';
import { KitIcon } from '../KitIcon';
import { LanguageSelect } from '../LanguageSelect';
import { PdfBusyOverlay } from '../PdfBusyOverlay';
import type { BackstageView } from '../ribbon/Ribbon';

export interface BackstageCommand {
  id: string;
  label: string;
  icon?: string;
  onSelect: () => void;
  shortcut?: string;
  disabled?: boolean;
  footer?: boolean;
}

export interface BackstageSettings {
  onNew?: () => void;
  onExportPdf?: () => void;
  onCloseDocument?: () => void;
  onOptions?: () => void;
  fileDisabledReason?: string;
  exportDisabled?: boolean;
  /** The home page's content. */
  info?: ReactNode;
  print?: ReactNode;
  commands?: BackstageCommand[];
  version?: string;
}

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** "v1.4.0" shows as "1.4"; other versions as they are, without a leading "v". */
export function shownVersion(version: string): string {
  const bare = version.replace(/^v/, '');
  return /^\d+\.\d+\.0$/.test(bare) ? bare.slice(0, -2) : bare;
}

/** The full-window File view: file commands at the left, the chosen page at the right. */
export function Backstage({ view, settings }: { view: BackstageView; settings: BackstageSettings }) {
  const t = useT();
  const root = useRef<HTMLDivElement>(null);
  const before = useRef<Element | null>(null);
  const page = view.page === 'print' && settings.print && !settings.exportDisabled ? 'print' : 'home';

  useEffect(() => {
    before.current = document.activeElement;
    const el = root.current;
    const first = el?.querySelector<HTMLElement>('[data-autofocus]:not([disabled])') ?? el?.querySelector<HTMLElement>(FOCUSABLE);
    first?.focus();
    return () => {
      const back = before.current;
      if (back instanceof HTMLElement && back.isConnected && back.getAttribute('role') !== 'tab') setTimeout(() => back.focus(), 0);
    };
  }, []);

  const run = (action: () => void) => {
    view.onClose();
    setTimeout(action, 0);
  };
  const tip = (label: string, shortcut?: string, disabled?: boolean) => (disabled && settings.fileDisabledReason) || (shortcut ? `${label} (${formatShortcut(shortcut)})` : label);
  const entry = (id: string, label: string, icon: string, onClick: () => void, opts: { shortcut?: string; disabled?: boolean; current?: boolean } = {}) => (
    <button
      key={id}
      type="button"
      className="vk-backstage-entry"
      data-testid={`backstage-${id}`}
      aria-current={opts.current ? 'page' : undefined}
      disabled={opts.disabled}
      title={tip(label, opts.shortcut, opts.disabled)}
      onClick={onClick}
    >
      <KitIcon name={icon} size={18} /> {label}
    </button>
  );
  const commands = settings.commands ?? [];
  const command = (c: BackstageCommand) => entry(c.id, c.label, c.icon ?? 'new', () => run(c.onSelect), { shortcut: c.shortcut, disabled: c.disabled });

  return (
    <div
      ref={root}
      className="vk-backstage"
      role="dialog"
      aria-modal="true"
      aria-label={t('ribbon.file')}
      data-testid="backstage"
      onKeyDown={(e) => {
        if (e.key === 'Escape') {
          e.preventDefault();
          e.stopPropagation();
          view.onClose();
          return;
        }
        if (e.key !== 'Tab' || !root.current) return;
        const all = [...root.current.querySelectorAll<HTMLElement>(FOCUSABLE)];
        if (!all.length) return;
        const i = all.indexOf(document.activeElement as HTMLElement);
        const to = e.shiftKey ? (i <= 0 ? all.length - 1 : -1) : i === all.length - 1 ? 0 : -1;
        if (to < 0) return;
        e.preventDefault();
        all[to].focus();
      }}
    >
      <nav className="vk-backstage-nav" aria-label={t('backstage.commands')} style={{ background: view.accent }}>
        <button type="button" className="vk-backstage-back" data-testid="backstage-back" aria-label={t('backstage.back')} title={t('backstage.backTip')} onClick={view.onClose}>
          ←
        </button>
        {entry('home', t('backstage.home'), 'home', () => view.onPage('home'), { current: page === 'home' })}
        {settings.onNew && entry('new', t('backstage.new'), 'new', () => run(settings.onNew!), { shortcut: 'Mod+N' })}
        {settings.print && entry('print', t('backstage.print'), 'print', () => view.onPage('print'), { shortcut: 'Mod+P', disabled: settings.exportDisabled, current: page === 'print' })}
        {settings.onExportPdf && entry('exportPdf', t('backstage.exportPdf'), 'pdf', () => run(settings.onExportPdf!), { shortcut: settings.print ? undefined : 'Mod+P', disabled: settings.exportDisabled })}
        {commands.filter((c) => !c.footer).map(command)}
        <hr />
        {settings.onCloseDocument && entry('close', t('backstage.close'), 'close', () => run(settings.onCloseDocument!))}
        {settings.onOptions && entry('options', t('backstage.options'), 'options', () => run(settings.onOptions!))}
        {commands.filter((c) => c.footer).map(command)}
        <LanguageSelect />
        {settings.version && (
          <div className="vk-backstage-version" data-testid="backstage-version" title={settings.version}>
            {view.appName} {shownVersion(settings.version)}
          </div>
        )}
      </nav>
      <section className="vk-backstage-page">
        <header>
          <div className="vk-muted">{view.appName}</div>
          <h1>{view.documentTitle || t('doc.untitled')}</h1>
          {settings.fileDisabledReason && <p data-testid="file-disabled">{settings.fileDisabledReason}</p>}
        </header>
        {page === 'print' ? settings.print : settings.info}
      </section>
      <PdfBusyOverlay />
    </div>
  );
}
