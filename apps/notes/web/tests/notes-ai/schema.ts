import { Schema } from 'prosemirror-model';

/** The page editor's node names that the assistant's adapter writes. */
export const schema = new Schema({
  nodes: {
    doc: { content: 'block+' },
    paragraph: { group: 'block', content: 'inline*', toDOM: () => ['p', 0] },
    taskList: { group: 'block', content: 'taskItem+', toDOM: () => ['ul', 0] },
    taskItem: { content: 'paragraph block*', attrs: { checked: { default: false } }, toDOM: () => ['li', 0] },
    text: { group: 'inline' },
    hardBreak: { group: 'inline', inline: true, toDOM: () => ['br'] },
  },
});
