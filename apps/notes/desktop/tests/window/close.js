// Two refused closes give two events; a write still running when the
// window closes finishes before the process ends.
let events = 0;
await shell.listen('velkora://close-requested', () => { events += 1; });
await driver.requestClose();
await driver.requestClose();
for (let i = 0; i < 400 && events < 2; i++) await new Promise((r) => setTimeout(r, 10));
shell.invoke('driver_slow_write', { path: DIR + '/written-' + events, ms: 1500 });
await new Promise((r) => setTimeout(r, 50));
await shell.invoke('close_now');
// Held by a global: a promise nothing refers to may be collected, and the
// driver would see its script end before the window does.
await (globalThis.__driverHold = new Promise(() => {}));
