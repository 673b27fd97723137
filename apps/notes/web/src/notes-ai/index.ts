// The assistant's adapter to the open notes page.
export { notesAiAdapter, answerTasks, pageText, type NotesAiAdapter, type NotesAiAdapterOptions } from './notesAiAdapter';
