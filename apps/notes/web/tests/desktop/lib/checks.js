// Every check script starts with these: failures are collected by name,
// `wait` polls a condition (for up to 30 s unless told otherwise), `q` finds
// a test id, `type` sets a React-controlled field the way typing does, and
// `shot` takes the window's picture once it has painted the last changes.
const failures = [];
const check = (name, ok) => { if (!ok) failures.push(name); };
const wait = async (f, tries = 300) => {
  for (let i = 0; i < tries && !f(); i++) await new Promise((r) => setTimeout(r, 100));
  return f();
};
const q = (id, root = document) => root.querySelector(`[data-testid="${id}"]`);
const type = (el, value) => {
  const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value);
  el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
};
const shot = async () => {
  await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 300)));
  await driver.screenshot(SHOT);
};
