// What the dialog host needs of the application controller. The controller
// satisfies it; tests and the kit page pass a small fixture.
export interface DialogPage {
  /** Page node id in its notebook's tree. */
  node: string;
  /** The page's document id. */
  doc: string;
  title: string;
}

export interface DialogSection {
  node: string;
  title: string;
  color: string | null;
  /** Pages directly in the section. */
  pageCount: number;
}

export interface DialogNotebook {
  id: string;
  name: string;
  /** Every page in tree order. */
  pages: DialogPage[];
  /** Every section in tree order, also those inside groups. */
  sections: DialogSection[];
}

export interface DialogState {
  notebooks: DialogNotebook[];
  settings: { theme: 'system' | 'light' | 'dark'; pageWidth: 'normal' | 'wide' };
  storage: 'persisted' | 'notPersisted' | string;
}

export interface DialogController {
  subscribe(listener: () => void): () => void;
  dialogState(): DialogState;
  move(page: string, section: string, index: number): void | Promise<void>;
  movePageToNotebook(page: string, notebook: string, section: string): void | Promise<void>;
  updateSettings(patch: Partial<DialogState['settings']>): void | Promise<void>;
}

export type DialogSpec =
  | { kind: 'prompt'; title: string; label: string; initial?: string; confirm?: string; onSubmit: (text: string) => void }
  | { kind: 'confirm'; title: string; message: string; details?: string[]; confirm: string; onConfirm: () => void }
  | { kind: 'color'; title: string; value: string | null; onPick: (color: string | null) => void }
  | { kind: 'link'; initial?: string; onSubmit: (href: string, text: string) => void }
  | { kind: 'pagePicker'; onPick: (page: DialogPage & { notebook: string; notebookName: string }) => void }
  | { kind: 'moveTo'; node: string; notebook: string }
  | { kind: 'about' }
  | { kind: 'options' }
  | { kind: 'customizeTags' }
  | { kind: 'import' }
  | { kind: 'export'; scope: 'page' | 'section'; node?: string }
  | { kind: 'share' }
  | { kind: 'joinLink' };

export type DialogKind = DialogSpec['kind'];

/** Dialogs built elsewhere (tags, import and export, sharing) plug in by kind. */
export type DialogRenderers = { [K in DialogKind]?: (spec: Extract<DialogSpec, { kind: K }>, close: () => void) => React.ReactNode };

export const SECTION_PALETTE = ['#8E6CC7', '#4B8FDB', '#3FA69A', '#6AAF45', '#D6A01E', '#E07B39', '#D9534F', '#C9548F', '#6E7B8B', '#2F6DB5', '#7F9C3A', '#A0522D'];
