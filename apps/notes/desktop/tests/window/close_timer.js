// Nobody answers the close request: the window closes by itself.
await driver.requestClose();
// Held by a global: a promise nothing refers to may be collected, and the
// driver would see its script end before the window does.
await (globalThis.__driverHold = new Promise(() => {}));
