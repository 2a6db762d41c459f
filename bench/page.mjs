// The settings page's weight and how long Chromium takes to show it: the owner's page until its
// script has drawn the state, against the plain page (no script, no calls) in the same run.
import { startBackend, startHelper, launchBrowser, request } from '../tests/e2e/harness.mjs';

const runs = Number(process.env.RUNS ?? 10);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const backend = await startBackend();
const svc = await startHelper(backend);
const browser = await launchBrowser();
try {
  // A session entered once, as the program's address does it; each run below starts with it.
  const session = await svc.session();
  const owner = await request(svc.origin, 'GET', '/', { headers: { Cookie: session.cookie } });
  const plain = await request(svc.origin, 'GET', '/');
  // The owner's script: the entry module and every module it imports, each counted once.
  const modules = new Map();
  const follow = async (name) => {
    if (modules.has(name)) return;
    const res = await request(svc.origin, 'GET', `/page/${name}`);
    modules.set(name, res.text.length);
    for (const m of res.text.matchAll(/from '\.\/([a-z_]+\.js)'/g)) await follow(m[1]);
  };
  await follow('main.js');
  const scriptBytes = [...modules.values()].reduce((a, b) => a + b, 0);
  // Until the owner's page has drawn what /admin/state said; the plain page is whole when loaded.
  // Both are timed by the page's own clock, from the start of its navigation to the frame that
  // shows it. Waiting from outside for an element would cost the driver its selector engine in
  // the page, hundreds of milliseconds on a busy machine, on the owner's side only.
  const measure = async (admin) => {
    const context = await browser.newContext({ viewport: { width: 900, height: 900 } });
    if (admin) {
      await context.addCookies([{ name: 'ovc_admin', value: session.cookie.split('=')[1], url: svc.origin }]);
      await context.addInitScript((key) => sessionStorage.setItem('ovc-session', key), session.key);
    }
    await context.addInitScript((owner) => {
      const shown = () => requestAnimationFrame(() => { window.benchShown = performance.now(); });
      if (!owner) {
        window.addEventListener('load', shown);
        return;
      }
      const drawn = new MutationObserver(() => {
        if (!document.querySelector('#link-body [aria-label]')) return;
        drawn.disconnect();
        shown();
      });
      drawn.observe(document, { subtree: true, childList: true });
    }, admin);
    const page = await context.newPage();
    await page.goto(`${svc.origin}/`);
    const ms = await page.evaluate(() => new Promise((resolve) => {
      const look = () => (window.benchShown ? resolve(Math.round(window.benchShown)) : setTimeout(look, 10));
      look();
    }));
    await context.close();
    return ms;
  };
  await measure(true);  // warm
  const ownerMs = [], plainMs = [];
  for (let i = 0; i < runs; ++i) {
    ownerMs.push(await measure(true));
    plainMs.push(await measure(false));
  }
  const o = median(ownerMs), p = median(plainMs);
  console.log(`page weight: owner ${owner.text.length} bytes (English, boot record included) and its script ${scriptBytes} bytes in ${modules.size} modules, plain ${plain.text.length} bytes`);
  console.log(`render: owner page drawn in ${o} ms, plain page ${p} ms (medians of ${runs}), ratio owner/plain ${(o / p).toFixed(2)}`);
} finally {
  await browser.close();
  await svc.stop();
  await backend.stop();
}
