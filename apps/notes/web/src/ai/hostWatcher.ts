import type { AiAssistant } from './assistant';
import { providerOrigin } from './provider';

/**
 * Keeps the native AI host in step with the assistant's endpoint: every new
 * origin is sent once, and a reply of true asks the user to restart.
 */
export function installAiHostWatcher(
  assistant: AiAssistant,
  setAiHost: (origin: string) => Promise<boolean>,
  notify: (text: string) => void,
  restartText: () => string,
): () => void {
  let sent: string | undefined;
  const check = () => {
    const origin = providerOrigin(assistant.getState().settings);
    if (origin === sent) return;
    sent = origin;
    setAiHost(origin).then(
      (restart) => {
        if (restart) notify(restartText());
      },
      () => {},
    );
  };
  check();
  return assistant.subscribe(check);
}
