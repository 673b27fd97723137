// A custom endpoint outside the window's policy: the request fails as a
// policy refusal and the user is told to restart; the window then closes for
// the second start (restart-next.js), whose policy lists the endpoint.
await saveSettings(KEY, AI_URL);
check('restart notice', await wait(() => (q('toast')?.textContent ?? '').includes('Restart Notes')));
const turn = await summarise();
check('refused by the policy', turn?.dataset.status === 'error' && /security policy/.test(turn.textContent));
await shot();
if (failures.length) return JSON.stringify({ failures, turn: turn?.textContent });
await driver.requestClose();
await new Promise(() => {});
