// After "restart" the new process runs the script again, alone.
if (await shell.invoke('driver_env', { name: 'VELKORA_TEST_RESTARTED' })) return 'restarted';
await shell.invoke('driver_setenv', { name: 'VELKORA_TEST_RESTARTED', value: '1' });
await shell.invoke('restart');
// Held by a global: a promise nothing refers to may be collected, and the
// driver would see its script end before the window does.
await (globalThis.__driverHold = new Promise(() => {}));
