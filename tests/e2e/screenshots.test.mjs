// Screenshots of the page's main views for people to look at (build/e2e-shots/), with the few
// checks that a picture alone would not make: the plain page hides the owner's controls, and a
// narrow window never scrolls sideways.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { suite, en, words, eventually, shownText, screenshot } from './harness.mjs';
import { openAccount, browseTo, waitCode } from './owner_page.mjs';

const env = suite();

async function sidewaysOverflow(page) {
  return page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
}

// The list has drawn both accounts with their sizes counted.
async function settledList(page, t = en) {
  await eventually('the list with the sizes counted', async () => {
    const text = await shownText(page.locator('#accounts'));
    return text.includes('Bob') && !text.includes(t('summary.counting'));
  });
}

test('screenshots of the main views', { timeout: 120_000 }, async (t) => {
  const my = env.scope(t);
  const tree = await my.tree({ 'Photos/a.jpg': 3 * 1024 * 1024, 'Photos/b.jpg': 400 * 1024, Music: null, Documents: null });
  const svc = await my.helper();
  const fresh = await my.helper();
  const ann = await svc.link({ name: 'Ann Example', email: 'ann@example.test', wsName: 'Design' });
  await svc.link({ name: 'Bob', sub: 'u-bob', ws: 'w2', wsName: 'Sales' });
  await svc.admin('POST', '/admin/roots', { path: `${tree.top}/Photos`, linkId: ann.id });
  await svc.admin('POST', '/admin/roots', { path: `${tree.top}/Music`, linkId: ann.id });
  // Each view in a context of its own, closed before the next opens.
  const view = async (name, target, options, fn) => {
    await t.test(name, async (tv) => {
      const { page } = await env.scope(tv).page(target, options);
      await fn(page);
    });
  };

  await view('the list and an account with the folder browser', svc, {}, async (page) => {
    await settledList(page);
    await screenshot(page, 'list-two-accounts');
    await openAccount(page, ann);
    await browseTo(page, tree.top);
    await screenshot(page, 'account-folder-browser');
  });
  await view('the code card', fresh, {}, async (page) => {
    await waitCode(page);
    await screenshot(page, 'code-card');
  });
  await view('dark', svc, { colorScheme: 'dark' }, async (page) => {
    await settledList(page);
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
    await screenshot(page, 'dark');
  });
  for (const [lang, file, name] of [['ar', 'ar', 'arabic'], ['ja-JP', 'ja', 'japanese']]) {
    await svc.admin('POST', '/admin/lang', { lang });
    await view(name, svc, {}, async (page) => {
      await settledList(page, words(file));
      await screenshot(page, name);
    });
  }
  await svc.admin('POST', '/admin/lang', { lang: '' });

  // Right to left with a drive and a folder shared, as the Windows program lists them: the state's
  // paths are Windows paths, so a drive shows as "D:\" and must not turn into "\:D" in a sentence.
  const rtl = await my.helper();
  const cas = await rtl.link({ name: 'Cas', email: 'cas@example.test', wsName: 'Design' });
  await rtl.admin('POST', '/admin/roots', { path: `${tree.top}/Photos`, linkId: cas.id });
  await rtl.admin('POST', '/admin/roots', { path: `${tree.top}/Music`, linkId: cas.id });
  const windowsPaths = async (context) => {
    await context.route('**/admin/state', async (route) => {
      const res = await route.fetch();
      const state = await res.json();
      state.places = ['C:\\', 'D:\\'];
      for (const root of state.roots) {
        if (root.path.endsWith('/Music')) Object.assign(root, { path: 'D:\\', name: 'D:\\' });
        else Object.assign(root, { path: 'C:\\Users\\Cas\\Photos', name: 'Photos' });
      }
      await route.fulfill({ response: res, json: state });
    });
  };
  for (const [lang, name] of [['ar', 'arabic'], ['fa', 'persian'], ['ur', 'urdu']]) {
    const t = words(lang);
    await rtl.admin('POST', '/admin/lang', { lang });
    await view(`${name}: a drive and a folder shared`, rtl, { prepare: windowsPaths }, async (page) => {
      await eventually('the sizes counted', async () => !(await shownText(page.locator('#accounts'))).includes(t('summary.counting')));
      const summary = await shownText(page.locator('#accounts .summary'));
      assert.doesNotMatch(summary, /\b[KMG]?B\b/, `sizes in the language's own units: ${summary}`);
      await screenshot(page, `${name}-list`);
      await openAccount(page, cas, t);
      await screenshot(page, `${name}-account`);
      await page.locator('.root .remove').last().click();
      const title = await shownText(page.locator('#ask-title'));
      assert.ok(title.includes('\u2068D:\\\u2069'), `the drive is isolated in "${title}"`);
      await screenshot(page, `${name}-stop-sharing-drive`, { fullPage: false });
    });
  }

  await view('the plain page', svc, { admin: false }, async (page) => {
    await eventually('the plain page', async () => (await shownText(page.locator('body'))).includes(en('plain.linked')));
    const owners = await page.evaluate(() => ['lang', 'accounts', 'offline', 'code-card'].filter((id) => document.getElementById(id)));
    assert.deepEqual(owners, [], 'the plain page has none of the owner’s controls');
    assert.ok((await shownText(page.locator('body'))).includes('orvane-helper -open'));
    await screenshot(page, 'plain');
  });
  await view('a window 540 px wide', svc, { viewport: { width: 540, height: 900 } }, async (page) => {
    await settledList(page);
    assert.equal(await sidewaysOverflow(page), 0, 'the list fits 540 px');
    await screenshot(page, 'narrow-540');
    await openAccount(page, ann);
    await browseTo(page, tree.top);
    assert.equal(await sidewaysOverflow(page), 0, "the account's screen fits 540 px");
    await screenshot(page, 'narrow-540-account');
  });
});
