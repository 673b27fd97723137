// Every check script starts with these: failures are collected by name, and
// `wait` polls a condition for up to 30 s.
const failures = [];
const check = (name, ok) => { if (!ok) failures.push(name); };
const wait = async (f) => {
  for (let i = 0; i < 300 && !f(); i++) await new Promise((r) => setTimeout(r, 100));
  return f();
};
