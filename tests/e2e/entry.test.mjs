// How the owner gets into the page: through the one-time address the program opens, into a session
// that only the page's own origin can use. Another local port sees the cookie, never the key.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { suite, waitOwnerPage, request, eventually, en } from './harness.mjs';

const env = suite();

test('the program opens a one-time address; the page keeps its session across a reload', { timeout: 90_000 }, async (t) => {
  const my = env.scope(t);
  const svc = await my.helper();
  const s = await my.page(svc);
  const { page, context } = s;
  // The key left the address at once and sits in this tab's storage for this origin.
  assert.equal(page.url(), `${svc.origin}/`);
  const key = await page.evaluate(() => sessionStorage.getItem('ovc-session'));
  assert.match(key ?? '', /^[0-9a-f]{64}$/);
  assert.ok(!key.includes(svc.secret));

  // A reload draws the state again from the same session.
  await page.reload();
  await waitOwnerPage(page);
  assert.equal(page.url(), `${svc.origin}/`);

  // What the browser would hand to any other local port: the cookie, replayed with a forged
  // Origin, opens nothing, neither a read nor a change.
  const [cookie] = await context.cookies(svc.origin);
  assert.equal(cookie.name, 'ovc_admin');
  assert.ok(!cookie.value.includes(svc.secret) && cookie.value !== key);
  const replay = { Cookie: `ovc_admin=${cookie.value}`, Origin: svc.origin };
  assert.equal((await request(svc.origin, 'GET', '/admin/state', { headers: replay })).status, 403);
  assert.equal((await request(svc.origin, 'POST', '/admin/code', { headers: replay })).status, 403);
  assert.equal((await request(svc.origin, 'GET', '/admin/state', { headers: { 'X-Orvane-Session': key } })).status, 200);

  // The address the program opened works once; the stored secret is no address at all.
  const entry = await svc.entry();
  const first = await request(svc.origin, 'GET', new URL(entry).pathname + new URL(entry).search);
  assert.equal(first.status, 303);
  assert.equal(first.headers['cache-control'], 'no-store');
  assert.equal(first.headers['referrer-policy'], 'no-referrer');
  assert.equal((await request(svc.origin, 'GET', new URL(entry).pathname + new URL(entry).search)).status, 403);
  assert.equal((await request(svc.origin, 'GET', `/admin/enter?k=${svc.secret}`)).status, 403);
});

test('a cookie planted by another local port locks nobody out', { timeout: 90_000 }, async (t) => {
  const my = env.scope(t);
  const svc = await my.helper();
  // Cookies know no ports: a page on any port of 127.0.0.1 can set this for a year, with a longer
  // path so that the browser sends it first.
  const s = await my.page(svc, { admin: false });
  const { page, context } = s;
  await context.addCookies([{ name: 'ovc_admin', value: 'x', domain: '127.0.0.1', path: '/admin', expires: Math.floor(Date.now() / 1000) + 31_536_000 }]);
  await page.goto(await svc.entry());
  await waitOwnerPage(page);
  // The owner's page drew its state; a change goes through too.
  const before = (await svc.state()).code;
  await page.locator('#code-card').getByRole('button', { name: en('code.new'), exact: true }).click();
  await eventually('a new code', async () => (await svc.state()).code !== before);
});
