// An OpenAI-compatible server on 127.0.0.1 without a key: the assistant is
// ready once enabled, and the summary is inserted into the page.
await saveSettings('', AI_URL, 'openai');
const turn = await summarise();
check('answered', turn?.dataset.status === 'done' && q('ai-answer')?.textContent === 'The page lists two errands.');
q('ai-apply-0')?.click();
check('summary in the page', await wait(() => (q('page-editor')?.textContent ?? '').includes('The page lists two errands.')));
check('no key stored', (await driver.invoke('connector_secret_get', { id: 'velkora-ai-openai' })) === null);
return JSON.stringify({ failures, turn: turn?.textContent });
