// The second start after restart.js: the endpoint is in the policy now.
const turn = await summarise();
check('answered after the restart', turn?.dataset.status === 'done' && q('ai-answer')?.textContent === 'The page lists two errands.');
return JSON.stringify({ failures, turn: turn?.textContent });
