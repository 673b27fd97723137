import { translate } from '../i18n';
import type { DialogSpec } from '../notes';
import type { NotesController } from '../controller';

/** The New notebook prompt, the same from the pane, the empty window and the File view. */
export function newNotebookPrompt(ctl: NotesController): DialogSpec {
  return {
    kind: 'prompt',
    title: translate('notes.notebook.new'),
    label: translate('notes.notebook.name'),
    initial: translate('notes.notebook.defaultName'),
    confirm: translate('notes.create'),
    onSubmit: (name) => void ctl.createNotebook(name),
  };
}
