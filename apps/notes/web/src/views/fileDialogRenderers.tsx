import { useMemo } from 'react';
import { ImportDialog, ExportDialog } from '../notes/FileDialogs';
import { TagsDialog } from '../notes/TagsDialog';
import { exportCurrentPdf, type DialogRenderers } from '../notes';
import { findNode, sectionOf, type NotesController } from '../controller';
import type { TagDef } from '../editor';
import { controllerPrintSource, printBackend } from './printAdapter';
import { useController } from './useController';

type Target = { id: string; title: string } | null;

/** The export targets: a node's page or section, else the open page and the current section. */
export function exportTargets(ctl: NotesController, node?: string): { page: Target; section: Target } {
  const s = ctl.getState();
  const tree = s.notebooks.find((n) => n.summary.id === s.notebook)?.tree ?? [];
  const asTarget = (n: { id: string; title: string } | undefined): Target => (n ? { id: n.id, title: n.title } : null);
  const picked = node ? findNode(tree, node) : undefined;
  if (picked) {
    if (picked.kind === 'section') return { page: null, section: asTarget(picked) };
    if (picked.kind === 'page') return { page: asTarget(picked), section: asTarget(sectionOf(tree, picked.id)) };
    return { page: null, section: null };
  }
  const page = s.page ? findNode(tree, s.page) : undefined;
  const section = s.section ? findNode(tree, s.section) : undefined;
  return { page: asTarget(page), section: asTarget(section) };
}

/** The dialogs of files and tags, plugged into the dialog host by kind. */
export function fileDialogRenderers(ctl: NotesController): DialogRenderers {
  return {
    import: (_spec, close) => <ImportDialog hasNotebook={!!ctl.getState().notebook} onImport={(files) => void ctl.importFiles(files)} onClose={close} />,
    export: (spec, close) => {
      const { page, section } = exportTargets(ctl, spec.node);
      return (
        <ExportDialog
          scope={spec.scope}
          page={page}
          section={section}
          onClose={close}
          onExport={(scope, format) => {
            const target = scope === 'page' ? page : section;
            if (!target) return;
            if (format !== 'pdf') {
              void ctl.exportTo(format, scope === 'page' ? { page: target.id } : { section: target.id });
              return;
            }
            void (async () => {
              const s = ctl.getState();
              if (scope === 'page' && s.page !== target.id) await ctl.selectPage(target.id);
              if (scope === 'section' && s.section !== target.id) await ctl.selectSection(target.id);
              await exportCurrentPdf(controllerPrintSource(ctl), printBackend(ctl.backend), scope);
            })();
          }}
        />
      );
    },
    customizeTags: (_spec, close) => <LiveTagsDialog ctl={ctl} onClose={close} />,
  };
}

/** The tags dialog, following the notebook's tags as they change. */
function LiveTagsDialog({ ctl, onClose }: { ctl: NotesController; onClose: () => void }) {
  const s = useController(ctl);
  const tags = (s.notebook ? s.tags[s.notebook] : undefined) ?? ctl.tagDefs();
  const controller = useMemo(() => ({
    addTag: (tag: { label: string; kind: string; icon: string; color: string }) => ctl.addTag(tag.label, tag.kind, tag.icon, tag.color),
    updateTag: (id: string, patch: { label?: string; color?: string; icon?: string }) => ctl.updateTag(id, patch),
  }), [ctl]);
  return <TagsDialog tags={tags as TagDef[]} controller={controller} onClose={onClose} />;
}
