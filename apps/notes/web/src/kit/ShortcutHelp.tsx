import { useT } from '../i18n';
import { Modal } from './Modal';
import { formatShortcut } from './shortcuts';
import type { ShortcutTable } from './useShortcuts';

export interface ShortcutHelpEntry {
  keys: string;
  label: string;
  group?: string;
}

export function shortcutGroups(table: ShortcutTable, extra: ShortcutHelpEntry[], general: string): { group: string; entries: ShortcutHelpEntry[] }[] {
  const all = [...Object.entries(table).filter(([, e]) => e.label).map(([keys, e]) => ({ keys, label: e.label!, group: e.group })), ...extra];
  const groups = new Map<string, ShortcutHelpEntry[]>();
  for (const e of all) {
    const g = e.group || general;
    if (!groups.has(g)) groups.set(g, []);
    groups.get(g)!.push(e);
  }
  return [...groups].map(([group, entries]) => ({ group, entries }));
}

export function ShortcutHelp({ open, table, extra = [], onClose }: { open: boolean; table: ShortcutTable; extra?: ShortcutHelpEntry[]; onClose: () => void }) {
  const t = useT();
  return (
    <Modal open={open} title={t('shortcuts.title')} onClose={onClose} testId="shortcut-help" className="vk-shortcut-help">
      <div className="vk-shortcut-groups">
        {shortcutGroups(table, extra, t('shortcuts.general')).map((g) => (
          <section key={g.group}>
            <h3 className="vk-section-title">{g.group}</h3>
            <dl>
              {g.entries.map((e) => (
                <div key={`${e.keys} ${e.label}`} className="vk-shortcut-row">
                  <dt>
                    <kbd>{formatShortcut(e.keys)}</kbd>
                  </dt>
                  <dd>{e.label}</dd>
                </div>
              ))}
            </dl>
          </section>
        ))}
      </div>
      <div className="vk-buttons">
        <button type="button" className="vk-button" onClick={onClose}>
          {t('common.close')}
        </button>
      </div>
    </Modal>
  );
}
