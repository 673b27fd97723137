import { useEffect, useRef, useState } from 'react';
import { useT } from '../i18n';
import { TAG_COLOR_CHOICES, TAG_ICON_CHOICES, isToDoKind, tagIconSvg, tagLabel, tagStyle, type TagDef } from '../editor/tags';
import { Modal } from '../kit';
import './dialogs.css';

export interface TagsController {
  addTag(tag: { label: string; kind: 'custom' | 'customToDo'; icon: string; color: string }): unknown;
  updateTag(id: string, patch: { label?: string; color?: string; icon?: string }): unknown;
}

function Icon({ icon, color, size = 16 }: { icon: string; color: string; size?: number }) {
  const ref = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.replaceChildren(tagIconSvg(icon, color, false, size, el.ownerDocument));
  }, [icon, color, size]);
  return <span ref={ref} className="notes-tag-icon" />;
}

function ColorChoice({ value, onChange }: { value: string; onChange: (c: string) => void }) {
  const t = useT();
  return (
    <div role="radiogroup" aria-label={t('notes.tags.color')} className="notes-tag-colors">
      {TAG_COLOR_CHOICES.map((c, i) => (
        <button
          key={c}
          type="button"
          role="radio"
          aria-checked={c === value}
          aria-label={t('notes.color.n', { n: i + 1 })}
          className={c === value ? 'notes-swatch chosen' : 'notes-swatch'}
          style={{ background: c }}
          onClick={() => onChange(c)}
        />
      ))}
    </div>
  );
}

function IconChoice({ value, color, onChange }: { value: string; color: string; onChange: (i: string) => void }) {
  const t = useT();
  return (
    <div role="radiogroup" aria-label={t('notes.tags.icon')} className="notes-tag-icons-choice">
      {TAG_ICON_CHOICES.map((i) => (
        <button key={i} type="button" role="radio" aria-checked={i === value} aria-label={i} className={i === value ? 'chosen' : ''} onClick={() => onChange(i)}>
          <Icon icon={i} color={color} />
        </button>
      ))}
    </div>
  );
}

function CustomRow({ tag, controller }: { tag: TagDef; controller: TagsController }) {
  const t = useT();
  const [name, setName] = useState(tag.label);
  const style = tagStyle(tag);
  const todo = isToDoKind(tag.kind);
  const save = () => {
    const trimmed = name.trim();
    if (trimmed && trimmed !== tag.label) controller.updateTag(tag.id, { label: trimmed });
  };
  return (
    <div className="notes-custom-tag" data-testid="custom-tag">
      <Icon icon={style.icon} color={style.color} />
      <input aria-label={t('notes.tags.name')} value={name} onChange={(e) => setName(e.target.value)} onBlur={save} onKeyDown={(e) => { if (e.key === 'Enter') (e.target as HTMLInputElement).blur(); }} />
      <span className="notes-tag-kind">{t(todo ? 'notes.tags.kindToDo' : 'notes.tags.kindTag')}</span>
      <ColorChoice value={style.color} onChange={(color) => controller.updateTag(tag.id, { color })} />
      {!todo && <IconChoice value={style.icon} color={style.color} onChange={(icon) => controller.updateTag(tag.id, { icon })} />}
    </div>
  );
}

export function TagsDialog({ tags, controller, onClose }: { tags: TagDef[]; controller: TagsController; onClose: () => void }) {
  const t = useT();
  const [name, setName] = useState('');
  const nameField = useRef<HTMLInputElement>(null);
  const [todo, setTodo] = useState(false);
  const [color, setColor] = useState(TAG_COLOR_CHOICES[0]);
  const [icon, setIcon] = useState('star');
  const custom = tags.filter((x) => x.kind === 'custom' || x.kind === 'customToDo');
  const builtin = tags.filter((x) => x.kind !== 'custom' && x.kind !== 'customToDo');
  return (
    <Modal open title={t('notes.tags.customize')} testId="tags-dialog" onClose={onClose} className="notes-dialog">
      <div className="notes-tags-body">
        <form
          className="notes-tags-new"
          aria-label={t('notes.tags.new')}
          onSubmit={(e) => {
            e.preventDefault();
            const label = name.trim();
            if (!label) return;
            controller.addTag(todo ? { label, kind: 'customToDo', icon: 'checkbox', color } : { label, kind: 'custom', icon, color });
            setName('');
            // The create button turns disabled under the pointer: keep the focus (and Escape) in the dialog.
            nameField.current?.focus();
          }}
        >
          <h3>{t('notes.tags.new')}</h3>
          <label>{t('notes.tags.name')} <input ref={nameField} data-testid="new-tag-name" value={name} onChange={(e) => setName(e.target.value)} /></label>
          <label><input type="checkbox" data-testid="new-tag-todo" checked={todo} onChange={(e) => setTodo(e.target.checked)} /> {t('notes.tags.withCheckbox')}</label>
          <ColorChoice value={color} onChange={setColor} />
          {!todo && <IconChoice value={icon} color={color} onChange={setIcon} />}
          <button type="submit" className="primary" data-testid="new-tag-create" disabled={!name.trim()}>{t('notes.create')}</button>
        </form>
        {custom.length > 0 && (
          <section>
            <h3>{t('notes.tags.custom')}</h3>
            {custom.map((tag) => <CustomRow key={tag.id} tag={tag} controller={controller} />)}
          </section>
        )}
        <section>
          <h3>{t('notes.tags.builtin')}</h3>
          <ul className="notes-tags-builtin">
            {builtin.map((tag) => {
              const s = tagStyle(tag);
              return <li key={tag.id}><Icon icon={s.icon} color={s.color} /> {tagLabel(tag, tag.id, t)}</li>;
            })}
          </ul>
        </section>
      </div>
      <div className="notes-dialog-buttons">
        <button type="button" onClick={onClose}>{t('notes.close')}</button>
      </div>
    </Modal>
  );
}
