import { useId, useMemo, useState, useSyncExternalStore, type ReactNode } from 'react';
import { useT } from '../i18n';
import { Modal, PromptDialog } from '../kit';
import { displayVersion } from '../shell/flags';
import { SECTION_PALETTE, type DialogController, type DialogPage, type DialogSpec } from './dialogTypes';

interface Props {
  spec: DialogSpec;
  controller: DialogController;
  close: () => void;
  desktop: boolean;
  desktopOptions?: ReactNode;
  version?: string;
}

function useDialogState(controller: DialogController) {
  return useSyncExternalStore(
    (l) => controller.subscribe(l),
    () => controller.dialogState(),
  );
}

export function GenericDialog(props: Props) {
  const { spec, close } = props;
  const t = useT();
  switch (spec.kind) {
    case 'prompt':
      return (
        <PromptDialog
          open
          title={spec.title}
          label={spec.label}
          initial={spec.initial}
          confirmLabel={spec.confirm}
          onClose={close}
          onSubmit={(text) => {
            close();
            spec.onSubmit(text);
          }}
        />
      );
    case 'confirm':
      return (
        <Modal open title={spec.title} onClose={close} testId="confirm-dialog" className="notes-dialog notes-w20">
          <p>{spec.message}</p>
          {spec.details && spec.details.length > 0 && (
            <ul className="notes-confirm-details" data-testid="confirm-details">
              {spec.details.map((d, i) => (
                <li key={i}>{d}</li>
              ))}
            </ul>
          )}
          <div className="vk-buttons">
            <button type="button" className="vk-button" onClick={close}>
              {t('notes.cancel')}
            </button>
            <button
              type="button"
              className="vk-button vk-primary notes-accent-button"
              data-testid="confirm-ok"
              onClick={() => {
                close();
                spec.onConfirm();
              }}
            >
              {spec.confirm}
            </button>
          </div>
        </Modal>
      );
    case 'color':
      return <ColourDialog spec={spec} close={close} />;
    case 'link':
      return <LinkDialog spec={spec} close={close} />;
    case 'pagePicker':
      return <PagePicker spec={spec} close={close} controller={props.controller} />;
    case 'moveTo':
      return <MoveTo spec={spec} close={close} controller={props.controller} />;
    case 'about':
      return (
        <Modal open title={t('notes.about.title')} onClose={close} testId="about-dialog" className="notes-dialog notes-w24">
          <p className="notes-about-name">Velkora Notes {displayVersion(props.version)}</p>
          <p>{t('notes.about.text')}</p>
          <CloseButton close={close} />
        </Modal>
      );
    case 'options':
      return <Options {...props} />;
    default:
      // Dialogs of other areas that were not plugged in show nothing.
      return null;
  }
}

function CloseButton({ close }: { close: () => void }) {
  const t = useT();
  return (
    <div className="vk-buttons">
      <button type="button" className="vk-button" onClick={close}>
        {t('notes.close')}
      </button>
    </div>
  );
}

function ColourDialog({ spec, close }: { spec: Extract<DialogSpec, { kind: 'color' }>; close: () => void }) {
  const t = useT();
  const current = spec.value?.toLowerCase() ?? null;
  const pick = (c: string | null) => {
    close();
    spec.onPick(c);
  };
  return (
    <Modal open title={spec.title} onClose={close} testId="color-dialog" className="notes-dialog notes-w18">
      <div role="listbox" aria-label={spec.title} className="notes-swatches">
        {SECTION_PALETTE.map((c, i) => (
          <button
            key={c}
            type="button"
            role="option"
            aria-selected={c.toLowerCase() === current}
            aria-label={t('notes.color.n', { n: i + 1 })}
            title={c}
            className="notes-swatch"
            style={{ background: c }}
            data-testid={`swatch-${i + 1}`}
            onClick={() => pick(c)}
          />
        ))}
      </div>
      <div className="vk-buttons">
        <button type="button" className="vk-button" onClick={() => pick(null)} data-testid="color-none">
          {t('notes.color.none')}
        </button>
        <button type="button" className="vk-button" onClick={close}>
          {t('notes.cancel')}
        </button>
      </div>
    </Modal>
  );
}

function LinkDialog({ spec, close }: { spec: Extract<DialogSpec, { kind: 'link' }>; close: () => void }) {
  const t = useT();
  const [href, setHref] = useState(spec.initial ?? '');
  const [text, setText] = useState('');
  const id = useId();
  return (
    <Modal open title={t('notes.link.title')} onClose={close} testId="link-dialog" className="notes-dialog notes-w24">
      <form
        className="vk-form"
        onSubmit={(e) => {
          e.preventDefault();
          close();
          spec.onSubmit(href.trim(), text.trim());
        }}
      >
        <label htmlFor={`${id}-a`}>{t('notes.link.address')}</label>
        <input id={`${id}-a`} className="vk-input" autoComplete="off" placeholder="https://" value={href} onChange={(e) => setHref(e.target.value)} data-testid="link-href" />
        <label htmlFor={`${id}-t`}>{t('notes.link.text')}</label>
        <input id={`${id}-t`} className="vk-input" autoComplete="off" value={text} onChange={(e) => setText(e.target.value)} data-testid="link-text" />
        <div className="vk-buttons">
          <button type="button" className="vk-button" onClick={close}>
            {t('notes.cancel')}
          </button>
          <button type="submit" className="vk-button vk-primary" data-testid="link-ok">
            {t('notes.ok')}
          </button>
        </div>
      </form>
    </Modal>
  );
}

export type PickedPage = DialogPage & { notebook: string; notebookName: string };

/** Pages whose title holds the trimmed filter (any case), at most 50. */
export function pickerCandidates(notebooks: { id: string; name: string; pages: DialogPage[] }[], filter: string, untitled: string): PickedPage[] {
  const q = filter.trim().toLowerCase();
  const out: PickedPage[] = [];
  for (const nb of notebooks) {
    for (const p of nb.pages) {
      const title = p.title || untitled;
      if (q && !title.toLowerCase().includes(q)) continue;
      out.push({ ...p, title, notebook: nb.id, notebookName: nb.name });
      if (out.length === 50) return out;
    }
  }
  return out;
}

function PagePicker({ spec, close, controller }: { spec: Extract<DialogSpec, { kind: 'pagePicker' }>; close: () => void; controller: DialogController }) {
  const t = useT();
  const state = useDialogState(controller);
  const [filter, setFilter] = useState('');
  const list = useMemo(() => pickerCandidates(state.notebooks, filter, t('notes.untitled')), [state.notebooks, filter, t]);
  const pick = (p: PickedPage) => {
    close();
    spec.onPick(p);
  };
  return (
    <Modal open title={t('notes.pageLink.title')} onClose={close} testId="page-picker" className="notes-dialog notes-w24">
      <input
        className="vk-input"
        aria-label={t('notes.pageLink.filter')}
        placeholder={t('notes.pageLink.filter')}
        value={filter}
        autoComplete="off"
        data-testid="page-picker-filter"
        onChange={(e) => setFilter(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            if (list[0]) pick(list[0]);
          }
        }}
      />
      <div role="listbox" aria-label={t('notes.pageLink.title')} className="notes-page-list" data-testid="page-picker-list">
        {list.length === 0 && <p className="vk-muted">{t('notes.pageLink.none')}</p>}
        {list.map((p) => (
          <div key={`${p.notebook} ${p.doc}`} role="option" aria-selected={false} tabIndex={-1} className="notes-page-option" onClick={() => pick(p)} data-testid="page-picker-option">
            <span>{p.title}</span>
            <span className="vk-small vk-muted">{p.notebookName}</span>
          </div>
        ))}
      </div>
    </Modal>
  );
}

function MoveTo({ spec, close, controller }: { spec: Extract<DialogSpec, { kind: 'moveTo' }>; close: () => void; controller: DialogController }) {
  const t = useT();
  const state = useDialogState(controller);
  return (
    <Modal open title={t('notes.moveTo.title')} onClose={close} testId="move-to" className="notes-dialog notes-w24 notes-move-to">
      {state.notebooks.map((nb) => (
        <section key={nb.id}>
          <h3 className="vk-section-title">{nb.name}</h3>
          <ul className="notes-section-list">
            {nb.sections.map((s) => (
              <li key={s.node}>
                <button
                  type="button"
                  className="notes-section-choice"
                  data-testid={`move-to-${s.node}`}
                  onClick={() => {
                    close();
                    if (nb.id === spec.notebook) void controller.move(spec.node, s.node, s.pageCount);
                    else void controller.movePageToNotebook(spec.node, nb.id, s.node);
                  }}
                >
                  <span className="notes-section-square" style={{ background: s.color ?? 'var(--ui-border)' }} />
                  {s.title || t('notes.untitledSection')}
                </button>
              </li>
            ))}
          </ul>
        </section>
      ))}
    </Modal>
  );
}

function Options({ controller, close, desktop, desktopOptions }: Props) {
  const t = useT();
  const state = useDialogState(controller);
  const id = useId();
  return (
    <Modal open title={t('notes.options.title')} onClose={close} testId="options-dialog" className="notes-dialog notes-w24">
      <div className="vk-form">
        <label htmlFor={`${id}-th`}>{t('notes.view.theme')}</label>
        <select id={`${id}-th`} className="vk-select" value={state.settings.theme} data-testid="options-theme" onChange={(e) => void controller.updateSettings({ theme: e.target.value as 'system' })}>
          <option value="system">{t('notes.view.theme.system')}</option>
          <option value="light">{t('notes.view.theme.light')}</option>
          <option value="dark">{t('notes.view.theme.dark')}</option>
        </select>
        <label htmlFor={`${id}-pw`}>{t('notes.view.pageWidth')}</label>
        <select id={`${id}-pw`} className="vk-select" value={state.settings.pageWidth} data-testid="options-width" onChange={(e) => void controller.updateSettings({ pageWidth: e.target.value as 'normal' })}>
          <option value="normal">{t('notes.view.width.normal')}</option>
          <option value="wide">{t('notes.view.width.wide')}</option>
        </select>
        <p className="vk-muted vk-small" data-testid="options-storage">
          {desktop ? t('notes.desktop.storage') : t(state.storage === 'persisted' ? 'notes.options.persisted' : 'notes.options.notPersisted')}
        </p>
        {desktop && desktopOptions}
      </div>
      <CloseButton close={close} />
    </Modal>
  );
}
