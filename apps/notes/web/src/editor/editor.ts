// The page editor: a small wrapper over the editor view with the events the
// page's views listen to.
import { EditorState, type Plugin, type Transaction } from 'prosemirror-state';
import { EditorView, type NodeViewConstructor, type DirectEditorProps } from 'prosemirror-view';
import type { Node as PMNode, Schema } from 'prosemirror-model';
import { getEditorSchema } from './schema';

export type EditorEvent = 'transaction' | 'selectionUpdate';

export interface PageEditorOptions {
  schema?: Schema;
  doc?: PMNode;
  plugins?: Plugin[];
  nodeViews?: Record<string, NodeViewConstructor>;
  editable?: boolean;
  /** Further view properties (paste and drop handling, attributes). */
  props?: Partial<DirectEditorProps>;
}

export class PageEditor {
  readonly view: EditorView;
  readonly schema: Schema;
  private editable: boolean;
  private listeners = new Map<EditorEvent, Set<(tr: Transaction) => void>>();
  private destroyed = false;

  constructor(place: HTMLElement | null, options: PageEditorOptions = {}) {
    this.schema = options.schema ?? getEditorSchema();
    this.editable = options.editable ?? true;
    const state = EditorState.create({
      schema: this.schema,
      doc: options.doc ?? this.schema.nodes.doc.create(null, this.schema.nodes.paragraph.create()),
      plugins: options.plugins ?? [],
    });
    this.view = new EditorView(place, {
      ...options.props,
      state,
      nodeViews: options.nodeViews,
      editable: () => this.editable,
      dispatchTransaction: (tr) => {
        if (this.destroyed) return;
        const selectionBefore = this.view.state.selection;
        this.view.updateState(this.view.state.apply(tr));
        this.emit('transaction', tr);
        if (!this.view.state.selection.eq(selectionBefore)) this.emit('selectionUpdate', tr);
      },
    });
  }

  get state(): EditorState {
    return this.view.state;
  }

  get isDestroyed(): boolean {
    return this.destroyed;
  }

  get isEditable(): boolean {
    return this.editable;
  }

  setEditable(on: boolean): void {
    this.editable = on;
    if (!this.destroyed) this.view.setProps({});
  }

  on(event: EditorEvent, fn: (tr: Transaction) => void): () => void {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(fn);
    return () => set!.delete(fn);
  }

  private emit(event: EditorEvent, tr: Transaction): void {
    for (const fn of [...(this.listeners.get(event) ?? [])]) fn(tr);
  }

  focus(): void {
    if (!this.destroyed) this.view.focus();
  }

  /** The editor's content as editor JSON. */
  getJSON(): ReturnType<PMNode['toJSON']> {
    return this.view.state.doc.toJSON();
  }

  destroy(): void {
    if (this.destroyed) return;
    this.destroyed = true;
    this.listeners.clear();
    this.view.destroy();
  }
}
