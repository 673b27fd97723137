// The notes application's dialog host and its generic dialogs.
export { DialogHost, useDialog, type DialogHostProps } from './DialogHost';
export { GenericDialog, pickerCandidates, type PickedPage } from './dialogs';
export { SECTION_PALETTE, type DialogController, type DialogState, type DialogSpec, type DialogKind, type DialogRenderers, type DialogNotebook, type DialogSection, type DialogPage } from './dialogTypes';
export { printDoc, exportPdf, printOrExport, mountPrintRoot, PRINT_ROOT_ID, type PrintBackend } from './print/printDoc';
export { layoutTextPages, sliceBlock, TEXT_PAGE_CSS, MARGINS, type PrintEntry, type TextLayoutSettings, type Margins } from './print/textLayout';
export { layoutCanvasPage, contentBox, CANVAS_PRINT_CSS } from './print/canvasLayout';
export { NotesPrintView, buildPrintDoc, pdfName, exportCurrentPdf, printSettings, type PrintSettings, type PrintSource } from './print/printView';
export { NotesRibbon, type NotesRibbonProps } from './NotesRibbon';
export { NotesIcon, NOTES_ICON_NAMES } from './NotesIcon';
