// What the views may use of the application controller.
export { NotesController, makeDeviceId, type ControllerOptions } from './controller';
export * from './types';
export { SECTION_PALETTE, MAX_PAGE_LEVEL, paletteColor, findNode, sectionOf, sections, pageList, subtreeDepth, allPages, indentTarget, type PageEntry } from './tree';
export { importKind, isOneNotePackage, exportFileName, backupFileName, type ImportKind } from './files';
export { setCheckedAt, copyPageExtras } from './pageDoc';
