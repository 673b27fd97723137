import type { Invoke } from '../bridge/shellApi';
import { translate } from '../i18n';
import { AiAssistant } from './assistant';
import { installAiHostWatcher } from './hostWatcher';
import { DesktopKeyStore } from './keyStore';

/**
 * The desktop start-up's one assistant: keys in the native secret store, and
 * the endpoint kept in step with the native AI host once the controller can
 * show a notification.
 */
export function createDesktopAssistant(
  invoke: Invoke,
  desktop: { setAiHost(origin: string | null): Promise<boolean> },
  notify: (text: string) => void,
): { assistant: AiAssistant; stopWatching: () => void } {
  const assistant = new AiAssistant(new DesktopKeyStore(invoke, { keyInfoCommand: 'ai_key_info' }));
  const stopWatching = installAiHostWatcher(
    assistant,
    (origin) => desktop.setAiHost(origin),
    notify,
    () => translate('notes.desktop.aiRestart'),
  );
  return { assistant, stopWatching };
}
