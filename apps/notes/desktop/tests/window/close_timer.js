// Nobody answers the close request: the window closes by itself.
await driver.requestClose();
await new Promise(() => {});
