import { useEffect, useMemo } from 'react';
import { AiPane, useAssistantShortcut, type AiAssistant } from '../ai';
import { notesAiAdapter } from '../notes-ai';
import type { NotesController } from '../controller';
import type { PageEditor } from '../editor';

/**
 * The assistant pane at the right of the page, over the open page's editor;
 * the adapter is built again for every new editor. Mod+Shift+A toggles it
 * only while an editor exists.
 */
export function AssistantSlot({ ctl, assistant, editor }: { ctl: NotesController; assistant: AiAssistant | null; editor: PageEditor | null }) {
  useAssistantShortcut(editor ? assistant : null);
  const adapter = useMemo(
    () => (editor ? notesAiAdapter({ view: editor.view, pageTitle: () => ctl.getState().opened?.title ?? null }) : null),
    [ctl, editor],
  );
  useEffect(() => {
    if (!editor || !adapter) return;
    return editor.on('transaction', () => adapter.notify());
  }, [editor, adapter]);
  if (!assistant?.available || !adapter) return null;
  return <AiPane assistant={assistant} adapter={adapter} />;
}
