import { useT } from '../i18n';
import { tagIconSvg, tagLabel } from '../editor';
import type { NotesController } from '../controller';
import { useController } from './useController';
import { groupTasks, taskTagIds } from './taskGroups';

const FILTERS = ['open', 'done', 'all'] as const;

export function TaskList({ ctl }: { ctl: NotesController }) {
  const t = useT();
  const s = useController(ctl);
  const { groups, count } = groupTasks(s.tasks, s.notebooks, s.taskFilter, s.taskTag);
  const allDefs = Object.values(s.tags).flat();
  const defOf = (notebook: string, id: string) => (s.tags[notebook] ?? allDefs).find((d) => d.id === id) ?? allDefs.find((d) => d.id === id);
  const labelOf = (id: string, notebook = '') => tagLabel(defOf(notebook, id) as never, id, t);
  return (
    <div className="notes-main notes-side-view" data-testid="tasks-view">
      <div className="notes-view-head">
        <h1>{t('notes.tasks.title')}</h1>
        <button type="button" onClick={() => void ctl.showTasks(false)}>
          {t('notes.close')}
        </button>
      </div>
      <div className="notes-tasks-toolbar" role="toolbar" aria-label={t('notes.tasks.filter')}>
        {FILTERS.map((f) => (
          <button key={f} type="button" data-testid={`tasks-filter-${f}`} aria-pressed={s.taskFilter === f} onClick={() => ctl.setTaskFilter(f)}>
            {t(`notes.tasks.${f}`)}
          </button>
        ))}
        <select aria-label={t('notes.tasks.tag')} data-testid="tasks-tag" value={s.taskTag ?? ''} onChange={(e) => ctl.setTaskFilter(s.taskFilter, e.target.value || null)}>
          <option value="">{t('notes.tasks.anyTag')}</option>
          {taskTagIds(s.tasks).map((id) => (
            <option key={id} value={id}>
              {labelOf(id)}
            </option>
          ))}
        </select>
        <span className="notes-tasks-count" data-testid="tasks-count">
          {t('notes.tasks.count', { count })}
        </span>
      </div>
      {count === 0 && (
        <p className="notes-muted" data-testid="tasks-empty">
          {t(s.taskFilter === 'done' ? 'notes.tasks.noneDone' : 'notes.tasks.none')}
        </p>
      )}
      {groups.map((g) => (
        <section key={`${g.notebook}/${g.section}`} className="notes-task-group" data-testid="tasks-group">
          <h2>
            <span className="notes-swatch notes-square" style={{ background: g.sectionColor ?? 'var(--ui-border)' }} />
            {g.notebookName} › {g.sectionTitle || t('notes.untitledSection')}
          </h2>
          {g.pages.map((p) => (
            <div key={p.docId} className="notes-task-page">
              <h3>{p.title || t('notes.untitled')}</h3>
              <ul>
                {p.tasks.map((task) => (
                  <li key={task.path.join('.')} data-testid="task" className="notes-task">
                    <input type="checkbox" data-testid="task-check" aria-label={t('notes.task.checkbox', { text: task.text })} checked={task.checked} onChange={(e) => void ctl.setTaskChecked(task, e.target.checked)} />
                    <button type="button" data-testid="task-open" data-checked={task.checked || undefined} onClick={() => void ctl.openTask(task)}>
                      {task.text || t('notes.tasks.empty')}
                    </button>
                    {(task.tags ?? []).filter((id) => id !== 'todo').map((id) => (
                      <TagIcon key={id} icon={defOf(task.notebookId, id)?.icon ?? 'star'} color={defOf(task.notebookId, id)?.color ?? ''} title={labelOf(id, task.notebookId)} />
                    ))}
                  </li>
                ))}
              </ul>
            </div>
          ))}
        </section>
      ))}
    </div>
  );
}

function TagIcon({ icon, color, title }: { icon: string; color: string; title: string }) {
  return (
    <span
      className="notes-task-tag"
      title={title}
      ref={(el) => {
        if (el && !el.firstChild) el.append(tagIconSvg(icon, color, false, 14));
      }}
    />
  );
}
