import { translate, type Translate } from '../i18n';
import type { AiState, Turn } from './assistant';

const pad = (n: number) => String(n).padStart(2, '0');
export const localDate = (d: Date) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;

function turnMarkdown(turn: Turn, n: number, t: Translate): string {
  const out: string[] = [];
  out.push(`## ${n}. ${turn.prompt.replace(/\s*(\r\n|\r|\n)\s*/g, ' ')}`, '');
  out.push(`*${turn.contextLabel}*`, '');
  const facts: string[] = [];
  if (turn.model) facts.push(t('ai.export.model', { model: turn.model }));
  if (turn.effort) facts.push(t('ai.export.reasoning', { level: t(`ai.effort.${turn.effort}`) }));
  const u = turn.usage;
  if (u.input || u.output) {
    let tokens = t('ai.export.tokens', { input: u.input, output: u.output });
    if (u.cacheRead || u.cacheWrite) tokens += ` (${t('ai.export.cache', { read: u.cacheRead, write: u.cacheWrite })})`;
    facts.push(tokens);
  }
  if (facts.length) out.push(facts.join(' · '), '');
  out.push(`**${t('ai.export.you')}**`, '', ...turn.prompt.split(/\r\n|\r|\n/).map((l) => `> ${l}`), '');
  if (turn.text.trim() !== '') out.push(`**${t('ai.export.assistant')}**`, '', turn.text.trim(), '');
  if (turn.status === 'stopped') out.push(`*${t('ai.pane.stopped')}*`, '');
  else if (turn.status === 'error') out.push(`**${t('ai.export.error')}** ${turn.error ?? ''}${turn.errorDetail ? ` (${turn.errorDetail})` : ''}`, '');
  else if (turn.applied) out.push(`*${turn.applied}*`, '');
  return out.join('\n');
}

/** The conversation as Markdown, the same text for saving and copying. */
export function conversationMarkdown(state: Pick<AiState, 'turns'>, app: string, provider: string, now = new Date(), t: Translate = translate): string {
  const head = [
    `# ${t('ai.export.title', { app })}`,
    '',
    [t('ai.export.date', { date: localDate(now) }), t('ai.export.provider', { provider }), t('ai.export.turns', { count: state.turns.length })].join(' · '),
    '',
  ].join('\n');
  const body = state.turns.map((turn, i) => turnMarkdown(turn, i + 1, t)).join('\n');
  return `${head}\n${body}`.replace(/\n{3,}/g, '\n\n').replace(/\s+$/, '') + '\n';
}

export const exportFileName = (now = new Date()) => `ai-conversation-${localDate(now)}.md`;

/** Offers the Markdown as a download of the page; the desktop shell turns it into a save dialog. */
export function saveConversation(markdown: string, now = new Date()): void {
  const blob = new Blob([markdown], { type: 'text/markdown;charset=utf-8' });
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = exportFileName(now);
  a.style.display = 'none';
  document.body.appendChild(a);
  a.click();
  a.remove();
  URL.revokeObjectURL(url);
}
