// Transport costs through the whole command path beside a bare main-thread
// echo of the ipc: scheme (velkora-notes-driver --script this file).
const median = (v) => v.slice().sort((a, b) => a - b)[v.length >> 1];
const time = async (f, n) => {
  const runs = [];
  for (let i = 0; i < n; i++) {
    const t = performance.now();
    await f();
    runs.push(performance.now() - t);
  }
  return median(runs);
};
const big = new Uint8Array(16 << 20);
for (let i = 0; i < big.length; i += 4096) big[i] = i & 255;
for (let i = 0; i < 50; i++) await shell.invoke('ping');
// The page's clock is coarse: small calls are timed 200 at a time.
const batch = (f) => async () => { for (let i = 0; i < 200; i++) await f(); };
const ping = (await time(batch(() => shell.invoke('ping')), 7)) / 200;
const bare = (await time(batch(() => shell.invoke('driver_echo', {})), 7)) / 200;
const echo = await time(() => shell.invoke('driver_echo_task', big), 9);
const bareEcho = await time(() => shell.invoke('driver_echo', big), 9);
return {
  ping_ms: ping, bare_ms: bare, ping_x_baseline: ping / bare,
  echo16_ms: echo, bare_echo16_ms: bareEcho, echo16_x_baseline: echo / bareEcho,
};
