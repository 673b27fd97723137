// The notes application's dialog host and its generic dialogs.
export { DialogHost, useDialog, type DialogHostProps } from './DialogHost';
export { GenericDialog, pickerCandidates, type PickedPage } from './dialogs';
export { SECTION_PALETTE, type DialogController, type DialogState, type DialogSpec, type DialogKind, type DialogRenderers, type DialogNotebook, type DialogSection, type DialogPage } from './dialogTypes';
export { printDoc, exportPdf, printOrExport, mountPrintRoot, PRINT_ROOT_ID, type PrintBackend } from './print/printDoc';
