// The owner's controls beyond sharing: a view-only share as the web application meets it, the
// pause switch, and what an account did on this PC, read on its screen.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { suite, en, words, eventually, eventuallyIs, shownText, waitShown, waitHidden, screenshot } from './harness.mjs';
import { waitToast, answer, openAccount, browseTo } from './owner_page.mjs';

const env = suite();

const upload = (svc, who, rootId, name) =>
  svc.asApp(who, 'PUT', `/v1/file?root=${rootId}&path=&name=${encodeURIComponent(name)}`, 'hello');

test('a share made view only refuses an upload with its reason, and takes one again once the owner allows changes', { timeout: 90_000 }, async (t) => {
  const my = env.scope(t);
  const tree = await my.tree({ 'Photos/a.jpg': 10 });
  const photos = path.join(tree.top, 'Photos');
  const svc = await my.helper();
  const ann = await svc.link({ name: 'Ann', wsName: 'Design' });
  const { page } = await my.page(svc);
  await openAccount(page, ann);
  await browseTo(page, photos);
  await page.getByRole('radio', { name: en('access.view'), exact: true }).check();
  await page.locator('#share').click();
  await answer(page, { main: en('share') });
  await waitToast(page, en('shareAsk.done', { path: photos, account: 'Ann' }));

  const [root] = (await svc.state()).roots;
  assert.equal(root.readOnly, true);
  const choice = page.getByRole('combobox', { name: en('access.aria', { name: 'Photos' }) });
  await eventuallyIs('the share to read as view only', () => choice.inputValue(), 'view');
  const refused = await upload(svc, ann, root.id, 'new.txt');
  assert.equal(refused.status, 403);
  assert.equal(refused.json.customMessage, 'This folder is shared view only');

  await choice.selectOption('change');
  await waitToast(page, en('access.done.change', { name: 'Photos' }));
  assert.equal((await svc.state()).roots[0].readOnly, undefined);
  assert.equal((await upload(svc, ann, root.id, 'new.txt')).status, 201);
});

test('pausing stops every file route until the owner resumes, and the page says so', { timeout: 90_000 }, async (t) => {
  const my = env.scope(t);
  const svc = await my.helper();
  const ann = await svc.link({ name: 'Ann', wsName: 'Design' });
  const { page } = await my.page(svc);
  const button = page.locator('#pause');
  await eventuallyIs('the switch to offer a pause', () => shownText(button), en('sharing.pause'));
  assert.equal((await svc.asApp(ann, 'GET', '/v1/roots')).status, 200);

  await button.click();
  await waitShown(page.locator('#paused'), 'the paused banner');
  assert.ok((await shownText(page.locator('#paused'))).includes(en('paused.title')));
  await eventuallyIs('the switch to offer a resume', () => shownText(button), en('sharing.resume'));
  const roots = await svc.asApp(ann, 'GET', '/v1/roots');
  assert.equal(roots.status, 503);
  assert.equal(roots.json.customMessage, 'Sharing is paused on this PC');
  assert.equal((await svc.asApp(ann, 'GET', '/v1/status')).json.paused, true);

  // Another window of the settings sees the pause as it loads.
  const { page: other } = await my.page(svc);
  await waitShown(other.locator('#paused'), 'the paused banner in a second window');

  await button.click();
  await waitHidden(page.locator('#paused'), 'the banner to go');
  await eventuallyIs('the switch to offer a pause again', () => shownText(button), en('sharing.pause'));
  assert.equal((await svc.asApp(ann, 'GET', '/v1/roots')).status, 200);
  assert.equal((await svc.state()).paused, false);
});

// A download, a rename and a delete refused in a share made view only meanwhile.
async function someActivity(svc, ann, tree) {
  const { id } = await svc.admin('POST', '/admin/roots', { path: path.join(tree.top, 'Photos'), linkId: ann.id });
  const download = await svc.asApp(ann, 'GET', `/v1/file?root=${id}&path=a.jpg`);
  assert.equal(download.status, 200, download.text);
  assert.equal((await svc.asApp(ann, 'POST', '/v1/rename', { root: id, path: 'b.jpg', name: 'Beach.jpg' })).status, 200);
  await svc.admin('POST', '/admin/roots/access', { id, readOnly: true });
  assert.equal((await svc.asApp(ann, 'POST', '/v1/delete', { root: id, paths: ['a.jpg'] })).status, 403);
}

test("an account's recent activity shows what it did, newest first with refusals marked, and clears", { timeout: 90_000 }, async (t) => {
  const my = env.scope(t);
  const tree = await my.tree({ 'Photos/a.jpg': 10, 'Photos/b.jpg': 20 });
  const svc = await my.helper();
  const ann = await svc.link({ name: 'Ann', wsName: 'Design' });
  const bob = await svc.link({ name: 'Bob', sub: 'u-bob', ws: 'w2', wsName: 'Sales' });
  await someActivity(svc, ann, tree);
  const { page } = await my.page(svc);

  await openAccount(page, bob);
  await waitShown(page.getByText(en('activity.empty'), { exact: true }), "Bob's empty activity");
  await page.locator('#back').click();
  await openAccount(page, ann);
  const entries = page.locator('#activity-list > li');
  await eventually('three entries', async () => (await entries.count()) === 3);
  // Names are isolated from the line's direction; the words around them are what is read.
  const texts = await entries.evaluateAll((els) => els.map((el) => el.innerText.replace(/[\u2068\u2069]/g, '').replace(/\s+/g, ' ').trim()));
  assert.ok(texts[0].startsWith(en('activity.op.delete')), texts[0]);
  assert.ok(texts[0].includes('Photos › a.jpg') && texts[0].includes(en('activity.refused')), texts[0]);
  assert.ok(texts[0].includes(en('srv.viewOnly')), texts[0]);
  assert.ok(texts[1].startsWith(en('activity.op.rename')) && texts[1].includes('Photos › b.jpg → Beach.jpg'), texts[1]);
  assert.ok(!texts[1].includes(en('activity.refused')), texts[1]);
  assert.ok(texts[2].startsWith(en('activity.op.download')) && texts[2].includes('Photos › a.jpg'), texts[2]);
  // The time is this PC's, to the second.
  const stamp = await entries.first().locator('time').getAttribute('datetime');
  const shown = await entries.first().locator('time').innerText();
  const expected = await page.evaluate((s) => {
    const { lang } = JSON.parse(document.getElementById('boot').textContent);
    return new Intl.DateTimeFormat(lang, { dateStyle: 'medium', timeStyle: 'medium' }).format(new Date(s));
  }, stamp);
  assert.equal(shown, expected);

  // A later download shows when the screen is opened again.
  const [root] = (await svc.state()).roots;
  await svc.asApp(ann, 'GET', `/v1/file?root=${root.id}&path=Beach.jpg`);
  await page.reload();
  await openAccount(page, ann);
  await eventually('the fourth entry', async () => (await entries.count()) === 4);

  await page.locator('#activity-clear').click();
  await answer(page, { main: en('activity.clear') });
  await waitToast(page, en('activity.cleared'));
  await waitShown(page.getByText(en('activity.empty'), { exact: true }), 'the emptied list');
  assert.deepEqual((await svc.admin('GET', `/admin/activity?id=${ann.id}`)).entries, []);
});

test('screenshots of an account with activity, light and dark, in English, German and Arabic', { timeout: 180_000 }, async (t) => {
  const my = env.scope(t);
  const tree = await my.tree({ 'Photos/a.jpg': 10, 'Photos/b.jpg': 20 });
  const svc = await my.helper();
  const ann = await svc.link({ name: 'Ann Example', email: 'ann@example.test', wsName: 'Design' });
  await someActivity(svc, ann, tree);
  for (const [lang, file] of [['en-GB', 'en'], ['de-DE', 'de'], ['ar', 'ar']]) {
    await svc.admin('POST', '/admin/lang', { lang });
    const w = words(file);
    for (const colorScheme of ['light', 'dark']) {
      await t.test(`${file} ${colorScheme}`, async (tv) => {
        const { page } = await env.scope(tv).page(svc, { colorScheme, viewport: { width: 900, height: 1300 } });
        await openAccount(page, ann, w);
        await eventually('the activity', async () => (await page.locator('#activity-list > li').count()) === 3);
        await screenshot(page, `activity-${file}-${colorScheme}`, { fullPage: true });
      });
    }
  }
});
