// The relay setting in the real window: the served policy is the loaded
// relay's, and a saved setting waits for the next start.
const policy = (await fetch('app://localhost/')).headers.get('Content-Security-Policy');
const before = await shell.invoke('relay_get');
const saved = await shell.invoke('relay_set', { url: ' HTTPS://Relay.Lan/ ', allowHttp: false });
let refused = null;
try { await shell.invoke('relay_set', { url: 'relay.lan', allowHttp: false }); } catch (e) { refused = e; }
const after = await shell.invoke('relay_get');
return { policy, before, saved: saved.url, refused, after: after.url };
