// Sharing folders through the page's folder browser, the sizes on the list, removing a share, and
// the service's refusals as the owner reads them in the page's language.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { suite, waitOwnerPage, en, words, eventually, eventuallyIs, shownText, waitShown, waitHidden } from './harness.mjs';
import { waitToast, answer, accountCard, openAccount, browseTo, folderRow, whereText } from './owner_page.mjs';

const env = suite();
const de = words('de');

test('a folder shared through the browser is counted on the list, marked as shared for its account only, and removed again', { timeout: 90_000 }, async (t) => {
  const my = env.scope(t);
  // 1000 + 536 bytes, one of them a level down: the count walks the whole folder.
  const tree = await my.tree({ 'Photos/a.jpg': 1000, 'Photos/Trip/b.jpg': 536, 'Music': null });
  const photos = path.join(tree.top, 'Photos');
  const svc = await my.helper();
  const ann = await svc.link({ name: 'Ann', wsName: 'Design' });
  const bob = await svc.link({ name: 'Bob', sub: 'u-bob', ws: 'w2', wsName: 'Sales' });
  const s = await my.page(svc);
  const { page } = s;
  const share = page.locator('#share');
  await openAccount(page, ann);
  await waitShown(page.getByText(en('sharedWith.empty'), { exact: true }), 'the empty share list');
  assert.equal(await whereText(page), en('thisComputer'));
  assert.ok(await page.locator('#up').isDisabled(), 'no way up from the top level');
  assert.ok(!(await share.isVisible()), 'nothing to share at the top level');

  await browseTo(page, photos);
  assert.equal(await shownText(share), en('share.folder'));
  await share.click();
  const d = page.getByRole('dialog');
  await waitShown(d);
  const asked = await shownText(d);
  assert.ok(asked.includes(en('shareAsk.title', { path: photos })), asked);
  await answer(page, { main: en('share') });
  await waitToast(page, en('shareAsk.done', { path: photos, account: 'Ann' }));

  const [root] = (await svc.state()).roots;
  assert.deepEqual({ name: root.name, path: root.path, linkId: root.linkId }, { name: 'Photos', path: photos, linkId: ann.id });
  await eventually('the current folder to read as already shared', async () =>
    (await shownText(share)) === en('share.already') && share.isDisabled());
  const shares = page.locator('#accounts');
  await eventually('Photos in the share list', async () => {
    const text = await shownText(shares);
    return text.includes('Photos') && text.includes(photos);
  });

  // One level up, the row carries the badge for Ann; Music still has its own Share button.
  await page.locator('#up').click();
  await eventuallyIs('the browser one level up', () => whereText(page), tree.top);
  const badge = (name) => folderRow(page, name).getByText(en('shared'), { exact: true });
  const shareButton = (name) => folderRow(page, name).getByRole('button', { name: en('share'), exact: true });
  await waitShown(badge('Photos'), 'the Shared badge on Photos');
  assert.equal(await shareButton('Photos').count(), 0);
  await waitShown(shareButton('Music'), 'the Share button on Music');

  // The list counts Ann's folder; Bob has nothing.
  await page.locator('#back').click();
  const annCard = accountCard(page, ann);
  await eventually("Ann's summary with the size", async () => {
    const text = await shownText(annCard);
    const parts = [en('summary.drives.other', { n: 0 }), en('summary.folders.one', { n: 1 }), '1.5 kB', en('summary.shared')];
    if (!parts.every((p) => text.includes(p))) throw new Error(`the card reads "${text}"`);
    return true;
  });
  assert.ok((await shownText(accountCard(page, bob))).includes(en('summary.none')));

  // The same folder under Bob is not shared yet.
  await openAccount(page, bob);
  await browseTo(page, tree.top);
  await waitShown(shareButton('Photos'), "the Share button on Photos for Bob");
  assert.equal(await badge('Photos').count(), 0);

  await page.locator('#back').click();
  await openAccount(page, ann);
  await page.locator('#accounts').getByRole('button', { name: en('remove'), exact: true }).click();
  await waitShown(d);
  assert.ok((await shownText(d)).includes(en('remove.title', { name: 'Photos' })));
  await answer(page, { main: en('remove') });
  await waitToast(page, en('remove.done', { name: 'Photos' }));
  await waitShown(page.getByText(en('sharedWith.empty'), { exact: true }), 'the empty share list again');
  assert.deepEqual((await svc.state()).roots, []);
});

test("the folder browser stays where it was when another account's screen opens", { timeout: 90_000 }, async (t) => {
  const my = env.scope(t);
  const tree = await my.tree({ Photos: null, Music: null });
  const svc = await my.helper();
  const ann = await svc.link({ name: 'Ann', wsName: 'Design' });
  const bob = await svc.link({ name: 'Bob', sub: 'u-bob', ws: 'w2', wsName: 'Sales' });
  await svc.admin('POST', '/admin/roots', { path: path.join(tree.top, 'Photos'), linkId: ann.id });
  const { page } = await my.page(svc);
  await openAccount(page, ann);
  await browseTo(page, tree.top);
  await waitShown(folderRow(page, 'Photos').getByText(en('shared'), { exact: true }), 'the Shared badge on Photos for Ann');

  await page.locator('#back').click();
  await openAccount(page, bob);
  // Only the share marks change with the account: the folder list is redrawn, not browsed anew.
  await eventuallyIs('the browser to stay where it was left', () => whereText(page), tree.top);
  await waitShown(folderRow(page, 'Photos').getByRole('button', { name: en('share'), exact: true }), 'the Share button on Photos for Bob');
});

// Each case makes the service refuse; the page must show the German text of the refusal.
const refusals = [
  {
    name: 'a folder that became a file before it was shared',
    expected: de('srv.chooseFolderOrDrive'),
    async act({ svc, page, tree }) {
      const ann = await svc.link({ name: 'Ann', wsName: 'Design' });
      await page.reload();
      await waitOwnerPage(page);
      await openAccount(page, ann, de);
      const fotos = path.join(tree.top, 'Fotos');
      await browseTo(page, fotos);
      await rm(fotos, { recursive: true });
      await writeFile(fotos, 'now a file');
      await page.locator('#share').click();
      await answer(page, { main: de('share'), t: de });
      return async () => assert.deepEqual((await svc.state()).roots, []);
    },
  },
  {
    name: 'an account that another window unlinked meanwhile',
    expected: de('srv.notLinked'),
    async act({ svc, page, my }) {
      const ann = await svc.link({ name: 'Ann', wsName: 'Design' });
      await page.reload();
      await waitOwnerPage(page);
      // A second settings window of its own, as a second browser window would be.
      const { page: other } = await my.page(svc);
      const unlink = (p) => accountCard(p, ann, de).getByRole('button', { name: de('unlink'), exact: true });
      await unlink(other).click();
      await answer(other, { main: de('unlink'), t: de });
      await waitHidden(accountCard(other, ann, de), 'the account to go in the other window');
      await unlink(page).click();
      await answer(page, { main: de('unlink'), t: de });
      return async () => {
        await waitShown(accountCard(page, ann, de), 'the page to keep its state after the refusal');
      };
    },
  },
];

for (const c of refusals) {
  test(`a refusal is shown in the page's language: ${c.name}`, { timeout: 90_000 }, async (t) => {
    const my = env.scope(t);
    const tree = await my.tree({ Fotos: null });
    const svc = await my.helper();
    await svc.admin('POST', '/admin/lang', { lang: 'de-DE' });
    const s = await my.page(svc);
    const after = await c.act({ svc, page: s.page, my, tree });
    await waitToast(s.page, c.expected);
    await after();
  });
}
