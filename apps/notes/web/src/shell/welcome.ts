import { translate } from '../i18n';

export const WELCOME_SECTION_COLOR = '#8E6CC7';

export interface EditorNode {
  type: string;
  attrs?: Record<string, unknown>;
  content?: EditorNode[];
  text?: string;
  marks?: { type: string }[];
}

const text = (t: string, marks?: { type: string }[]): EditorNode => (marks ? { type: 'text', text: t, marks } : { type: 'text', text: t });
const paragraph = (...content: EditorNode[]): EditorNode => ({ type: 'paragraph', content });

/** The welcome page's content in the current language, built afresh on each call. */
export function welcomeContent(): EditorNode {
  const task = (key: string, checked: boolean): EditorNode => ({
    type: 'taskItem',
    attrs: { checked },
    content: [paragraph(text(translate(key)))],
  });
  return {
    type: 'doc',
    content: [
      paragraph(text(translate('notes.welcome.intro1')), text(translate('notes.welcome.introBold'), [{ type: 'bold' }])),
      paragraph(text(translate('notes.welcome.intro2'))),
      { type: 'heading', attrs: { level: 2 }, content: [text(translate('notes.welcome.start'))] },
      {
        type: 'taskList',
        content: [
          task('notes.welcome.task1', true),
          task('notes.welcome.task2', false),
          task('notes.welcome.task3', false),
          task('notes.welcome.task4', false),
        ],
      },
      paragraph(text(translate('notes.welcome.keys'))),
    ],
  };
}

/** The welcome notebook's names in the current language. */
export function welcomeNames(): { notebook: string; section: string; page: string; color: string } {
  return {
    notebook: translate('notes.welcome.notebook'),
    section: translate('notes.welcome.section'),
    page: translate('notes.welcome.title'),
    color: WELCOME_SECTION_COLOR,
  };
}
