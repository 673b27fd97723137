// The assistant in the real window: a key entered in Options › AI goes to the
// secret store (the keyring, or its key file where there is none, KEY_IN_FILE),
// and a summary from the provider at AI_URL lands in the page.
await saveSettings(KEY, AI_URL);
check('key in the secret store', (await driver.invoke('connector_secret_get', { id: 'velkora-ai-anthropic' })) === KEY);
check('key file or keyring', (await driver.invoke('ai_key_info'))?.inFile === KEY_IN_FILE);

const turn = await summarise();
check('answered', turn?.dataset.status === 'done');
check('answer text', q('ai-answer')?.textContent === 'The page lists two errands.');
q('ai-apply-0')?.click();
check('summary in the page', await wait(() => (q('page-editor')?.textContent ?? '').includes('The page lists two errands.')));
await shot();
check('no key in the page storage', !JSON.stringify(localStorage).includes(KEY));
if (turn?.dataset.status !== 'done') failures.push(`turn: ${turn?.textContent ?? 'none'}`);

// Options again: the note on where the key is; General leads to the notes options.
await openOptions();
const where = KEY_IN_FILE ? 'stored in a file' : 'system keyring';
check('where the key is kept', await wait(() => (q('ai-key-where')?.textContent ?? '').includes(where)));
q('settings-tab-general')?.click();
await wait(() => !!q('settings-app-options'));
q('settings-app-options')?.click();
check('notes options', await wait(() => !!q('options-dialog')));
check('folder note', (q('options-storage')?.textContent ?? '').includes('folders on this computer'));
check('sharing fieldset', !!q('options-sharing') && !!q('relay-url'));
return JSON.stringify({ failures });
