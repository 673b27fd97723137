// After "restart" the new process runs the script again, alone.
if (await shell.invoke('driver_env', { name: 'VELKORA_TEST_RESTARTED' })) return 'restarted';
await shell.invoke('driver_setenv', { name: 'VELKORA_TEST_RESTARTED', value: '1' });
await shell.invoke('restart');
await new Promise(() => {});
