import { useEffect, useMemo, useSyncExternalStore } from 'react';
import { AiPane, useAssistantShortcut, type AiAssistant } from '../ai';
import { useT } from '../i18n';
import { RibbonButton, type RibbonGroup } from '../kit';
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

const noAssistant = () => () => {};

/**
 * Home's last group, where the build has an assistant: one large toggle for
 * the pane, the last group to collapse when the ribbon is short of room.
 */
export function useAssistantGroup(assistant: AiAssistant | null, editor: PageEditor | null): RibbonGroup | undefined {
  const t = useT();
  const open = useSyncExternalStore(
    assistant ? (l) => assistant.subscribe(l) : noAssistant,
    () => assistant?.getState().panelOpen ?? false,
  );
  if (!assistant?.available) return undefined;
  return {
    label: t('ai.ribbon.group'),
    collapsePriority: -1,
    items: [
      <RibbonButton
        key="assistant"
        label={t('ai.ribbon.button')}
        icon="sparkle"
        size="large"
        pressed={open}
        disabled={!editor}
        shortcut="Mod+Shift+A"
        tooltip={t('ai.ribbon.tip')}
        testId="ribbon-ai-assistant"
        onClick={() => assistant.togglePanel()}
      />,
    ],
  };
}
