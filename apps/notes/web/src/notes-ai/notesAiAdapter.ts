import type { Node as PmNode } from 'prosemirror-model';
import type { Transaction } from 'prosemirror-state';
import type { EditorView } from 'prosemirror-view';
import { translate, type Translate } from '../i18n';
import { PLAIN_TEXT, PLAIN_TEXT_MAY, splitLines, stripMarkdown, type AiAction, type AiContext, type Anchor, type ApplyFn, type Turn } from '../ai';

/** The page text between two positions: blank lines between blocks, a line break per hard break. */
export function pageText(doc: PmNode, from: number, to: number): string {
  return doc.textBetween(from, to, '\n\n', (leaf) => (leaf.type.name === 'hardBreak' ? '\n' : ''));
}

/** Answer lines without list markers and check boxes: the tasks of a checklist. */
export function answerTasks(answer: string): string[] {
  return stripMarkdown(answer)
    .split(/\r\n|\r|\n/)
    .map((line) =>
      line
        .replace(/^\s*(?:[-*•–]\s+|\d+[.)]\s+)?/, '')
        .replace(/^(?:\[ \]|\[x\]|\[X\]|\[\])\s*/, '')
        .trim(),
    )
    .filter((l) => l !== '');
}

interface Range {
  from: number;
  to: number;
  text: string;
  paragraph: boolean;
}

export interface NotesAiAdapterOptions {
  view: EditorView;
  /** The open page's title from the controller, or null. */
  pageTitle: () => string | null;
  t?: Translate;
}


export function notesAiAdapter({ view, pageTitle, t = translate }: NotesAiAdapterOptions) {
  const state = () => view.state;

  const currentRange = (): Range => {
    const { selection, doc } = state();
    if (!selection.empty) return { from: selection.from, to: selection.to, text: pageText(doc, selection.from, selection.to), paragraph: false };
    const $pos = selection.$from;
    if ($pos.parent.isTextblock) {
      const from = $pos.start(), to = $pos.end();
      return { from, to, text: pageText(doc, from, to), paragraph: true };
    }
    return { from: selection.from, to: selection.to, text: '', paragraph: true };
  };

  const insertPos = (): number => {
    const $end = state().selection.$to;
    return $end.depth === 0 ? $end.pos : $end.after(1);
  };

  const schema = () => state().schema;
  const paragraphs = (answer: string) => {
    const lines = splitLines(stripMarkdown(answer));
    const p = schema().nodes.paragraph;
    return (lines.length ? lines : ['']).map((l) => p.create(null, l ? schema().text(l) : null));
  };

  const dispatchOrFail = (build: () => Transaction) => {
    let tr;
    try {
      tr = build();
    } catch {
      throw new Error(t('notes.ai.notApplied'));
    }
    view.dispatch(tr);
  };

  const insert: ApplyFn = {
    label: t('notes.ai.insert'),
    run: (value) => {
      view.focus();
      dispatchOrFail(() => state().tr.insert(insertPos(), paragraphs(value)).scrollIntoView());
      return t('notes.ai.inserted');
    },
  };

  const replace: ApplyFn = {
    label: t('notes.ai.replace'),
    run: (value, turn: Turn) => {
      const doc = state().doc;
      const a = turn.anchor;
      let range = currentRange();
      if (a && a.to <= doc.content.size && a.from <= a.to && pageText(doc, a.from, a.to) === a.text) range = { ...range, from: a.from, to: a.to };
      const lines = splitLines(stripMarkdown(value));
      view.focus();
      dispatchOrFail(() => {
        const tr = state().tr;
        if (lines.length <= 1) {
          if (lines.length === 0) tr.delete(range.from, range.to);
          else tr.replaceWith(range.from, range.to, schema().text(lines[0]));
        } else {
          // A whole paragraph gives way to the new ones instead of leaving an empty one behind.
          const $from = doc.resolve(range.from), $to = doc.resolve(range.to);
          const whole = $from.sameParent($to) && $from.parent.type.name === 'paragraph' && $from.parentOffset === 0 && $to.parentOffset === $to.parent.content.size;
          if (whole) tr.replaceWith($from.before(), $to.after(), paragraphs(value));
          else tr.replaceWith(range.from, range.to, paragraphs(value));
        }
        return tr.scrollIntoView();
      });
      return t('notes.ai.replaced');
    },
  };

  const checklist: ApplyFn = {
    label: t('notes.ai.insertChecklist'),
    disabled: (value) => (answerTasks(value).length ? null : t('notes.ai.noTasks')),
    run: (value) => {
      const tasks = answerTasks(value);
      if (!tasks.length) throw new Error(t('notes.ai.noTasks'));
      const { taskList, taskItem, paragraph } = schema().nodes;
      view.focus();
      dispatchOrFail(() => {
        const list = taskList.create(null, tasks.map((task) => taskItem.create({ checked: false }, paragraph.create(null, schema().text(task)))));
        return state().tr.insert(insertPos(), list).scrollIntoView();
      });
      return t('notes.ai.checklistInserted', { count: tasks.length });
    },
  };

  const selectionLabel = () => {
    const r = currentRange();
    if (r.text.trim() === '') return t('notes.ai.ctxNone');
    return t(r.paragraph ? 'notes.ai.ctxParagraph' : 'notes.ai.ctxSelection', { count: r.text.length });
  };

  const documentSize = () => {
    let n = 0;
    state().doc.descendants((node) => {
      if (node.isText) n += node.text!.length;
    });
    return n;
  };

  const listeners = new Set<() => void>();
  let last = state();

  return {
    app: 'notes',
    appName: () => 'Velkora Notes',
    textApply: [insert, replace],
    /** Calls from the editor's update: selection and document changes reach the listeners. */
    notify() {
      const s = state();
      if (s.doc === last.doc && s.selection.eq(last.selection)) return;
      last = s;
      for (const l of [...listeners]) l();
    },
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    anchor(): Anchor {
      const r = currentRange();
      return { from: r.from, to: r.to, text: r.text };
    },
    hasSelection: () => currentRange().text.trim() !== '',
    selectionLabel,
    documentSize,
    context(includePage: boolean): AiContext {
      const doc = state().doc;
      const r = currentRange();
      const ctx: AiContext = {
        app: 'notes',
        title: pageTitle() || t('notes.untitled'),
        description: `A notebook page, ${documentSize()} characters, ${doc.childCount} blocks.`,
        selectionLabel: selectionLabel(),
        selection: r.text,
      };
      if (includePage) ctx.document = pageText(doc, 0, doc.content.size);
      return ctx;
    },
    actions(): AiAction[] {
      return [
        {
          id: 'summarize',
          label: t('notes.ai.summarize'),
          needsDocument: true,
          task: () => "Summarise the page in a few short sentences (fewer for a short page). Keep the page's language.",
          system: PLAIN_TEXT,
          apply: [insert],
        },
        {
          id: 'rewrite',
          label: t('notes.ai.rewrite'),
          needsSelection: true,
          task: () => 'Rewrite the selected text so it reads better; keep its meaning, facts and language.',
          system: PLAIN_TEXT,
          apply: [replace, insert],
        },
        {
          id: 'tasks',
          label: t('notes.ai.tasks'),
          needsDocument: true,
          task: () =>
            'List the action items (to-dos) in the page, or in the selection when there is one: one short task per line, starting with a verb, without bullets, numbers or checkboxes. If there are none, answer with an empty line.',
          system: PLAIN_TEXT,
          apply: [checklist, insert],
        },
        {
          id: 'askPage',
          label: t('notes.ai.askPage'),
          needsDocument: true,
          input: { placeholder: t('notes.ai.askPlaceholder'), required: true },
          task: (input) => `Answer this question about the page: ${input}`,
          system: PLAIN_TEXT_MAY,
          apply: [insert],
        },
      ];
    },
  };
}

export type NotesAiAdapter = ReturnType<typeof notesAiAdapter>;
