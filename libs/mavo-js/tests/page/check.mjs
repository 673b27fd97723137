// Runs in the page under the application's content security policy: loads
// the engine's module, edits, exchanges blobs between two documents, and
// writes the outcome into #out.
import { init, MavoDoc, VersionVector } from '/index.mjs';

const out = document.getElementById('out');
const violations = [];
document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));

async function run() {
  await init();
  const a = new MavoDoc();
  a.setPeerId(1n);
  a.getText('t').insert(0, 'hello');
  a.commit();
  const b = new MavoDoc();
  b.setPeerId(2n);
  b.import(a.export({ mode: 'snapshot' }));
  b.getText('t').insert(5, ' world 😀');
  b.commit();
  a.import(b.export({ mode: 'update', from: VersionVector.decode(a.oplogVersion().encode()) }));
  const text = a.getText('t').toString();
  // Let any report of a violation arrive before the result is written.
  await new Promise((r) => setTimeout(r, 50));
  const before = violations.length;
  let evalRefused = false;
  try {
    // eslint-disable-next-line no-eval
    (0, eval)('1');
  } catch {
    evalRefused = true;
  }
  return { ok: text === 'hello world 😀' && before === 0 && evalRefused, text, violations: violations.slice(0, before), evalRefused };
}

run().then(
  (r) => {
    out.textContent = JSON.stringify(r);
  },
  (e) => {
    out.textContent = JSON.stringify({ ok: false, error: String(e), violations });
  },
);
