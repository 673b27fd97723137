import { translate } from '../i18n';
import { ImportResultDialog } from '../notes/ImportResultDialog';
import { ProgressBox } from '../notes/ProgressBox';
import type { ImportResult } from '../notes/importResult';
import type { NotesController } from '../controller';
import { useController } from './useController';

const hasText = (key: string) => translate(key) !== key;

/** The progress box of long work and the result of the last import, from the controller's state. */
export function ImportViews({ ctl }: { ctl: NotesController }) {
  const s = useController(ctl);
  const result = s.importResult as ImportResult | null;
  return (
    <>
      {s.busy && <ProgressBox busy={{ ...s.busy, cancellable: !!s.busy.cancellable }} onCancel={() => ctl.cancelBusy()} />}
      {result && <ImportResultDialog result={result} has={hasText} onClose={() => ctl.dismissImportResult()} onOpen={result.open ? () => ctl.openImported() : undefined} />}
    </>
  );
}
