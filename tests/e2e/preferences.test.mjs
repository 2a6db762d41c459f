// The page's own switches and banners: language, theme, start at sign-in, and the connection banner.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { mkdtemp, rm, symlink } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { suite, waitOwnerPage, en, words, eventually, shownText, waitShown, waitHidden } from './harness.mjs';
import { htmlAttrs, chooseLanguage, dialog } from './owner_page.mjs';

const env = suite();

async function bootRecord(page) {
  return page.evaluate(() => JSON.parse(document.getElementById('boot').textContent));
}

test('a chosen language reloads the page in it; Arabic reads right to left', { timeout: 90_000 }, async (t) => {
  const my = env.scope(t);
  const svc = await my.helper();
  await svc.link({ name: 'Ann', wsName: 'Design' });
  await svc.link({ name: 'Bob', sub: 'u-bob', ws: 'w2', wsName: 'Sales' });
  const s = await my.page(svc);
  const { page } = s;
  assert.deepEqual(await htmlAttrs(page).then(({ lang, dir }) => ({ lang, dir })), { lang: 'en-GB', dir: 'ltr' });
  assert.equal((await bootRecord(page)).chosen, '', 'nothing chosen yet: the system decides');

  const de = words('de');
  await chooseLanguage(page, 'Deutsch');
  await waitOwnerPage(page);
  assert.equal((await htmlAttrs(page)).lang, 'de-DE');
  assert.equal((await bootRecord(page)).chosen, 'de-DE', 'the choice is stored');
  assert.equal(await shownText(page.locator('#head-title')), de('head.settings'));
  assert.equal(await shownText(page.locator('#lang')), 'DE');

  // The list can be searched by the English name, too.
  const ar = words('ar');
  await chooseLanguage(page, 'arabic');
  await waitOwnerPage(page);
  assert.deepEqual(await htmlAttrs(page).then(({ lang, dir }) => ({ lang, dir })), { lang: 'ar', dir: 'rtl' });
  assert.equal(await shownText(page.locator('#lang')), 'AR');
  assert.equal(await shownText(page.locator('#head-title')), ar('head.settings'));
  const layout = await page.evaluate(() => {
    const main = document.getElementById('head-title');
    const lang = document.getElementById('lang').getBoundingClientRect();
    const brand = document.querySelector('header')?.getBoundingClientRect();
    return { direction: getComputedStyle(main).direction, langLeft: lang.left, middle: brand ? brand.left + brand.width / 2 : innerWidth / 2 };
  });
  assert.equal(layout.direction, 'rtl');
  assert.ok(layout.langLeft < layout.middle, `the header is mirrored: the language button sits on the left (${JSON.stringify(layout)})`);
  // Two accounts take Arabic's dual form.
  const two = await page.evaluate(() => new Intl.NumberFormat('ar').format(2));
  await eventually('the dual form in the status line', async () => (await shownText(page.locator('#run-state'))).includes(ar('run.accounts.two', { n: two })));

  // The language list marks the current language and closes on Escape, giving the focus back.
  await page.locator('#lang').click();
  await waitShown(dialog(page), 'the language list');
  const current = dialog(page).getByText('العربية', { exact: true });
  await waitShown(current);
  await page.keyboard.press('Escape');
  await waitHidden(dialog(page), 'the language list to close');
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'lang');
});

test('the chosen theme survives a reload and changes the colours', { timeout: 90_000 }, async (t) => {
  const my = env.scope(t);
  const svc = await my.helper();
  const s = await my.page(svc, { colorScheme: 'light' });
  const { page } = s;
  const look = () => page.evaluate(() => ({
    theme: document.documentElement.dataset.theme,
    label: document.getElementById('theme').getAttribute('aria-label'),
    stored: localStorage.getItem('ovc-theme'),
    background: getComputedStyle(document.body).backgroundColor,
  }));
  const light = await look();
  assert.deepEqual({ ...light, background: undefined }, { theme: 'light', label: en('theme.dark'), stored: null, background: undefined },
    'without a choice the theme follows the system');
  await page.locator('#theme').click();
  const dark = await look();
  assert.deepEqual({ ...dark, background: undefined }, { theme: 'dark', label: en('theme.light'), stored: 'dark', background: undefined });
  assert.notEqual(dark.background, light.background, 'the dark palette is in force');

  await page.reload();
  await waitOwnerPage(page);
  assert.deepEqual(await look(), dark);
});

test('the start switch is disabled when the service cannot start with the computer', { timeout: 90_000 }, async (t) => {
  const my = env.scope(t);
  // A sign-in entry whose folder is a loop of links: the system cannot say whether it is there.
  const xdg = await mkdtemp(path.join(os.tmpdir(), 'ovc-e2e-xdg-'));
  t.after(() => rm(xdg, { recursive: true, force: true }));
  await symlink(path.join(xdg, 'autostart'), path.join(xdg, 'autostart'));
  const svc = await my.helper({ env: { XDG_CONFIG_HOME: xdg } });
  const s = await my.page(svc);
  const { page } = s;
  assert.equal((await svc.state()).autostart, null);
  const toggle = page.locator('#autostart');
  await waitShown(page.locator('#start-card'), 'the start card');
  assert.ok(await toggle.isDisabled(), 'the switch is disabled');
  assert.equal(await toggle.isChecked(), false);
  const label = await page.getByLabel(en('start.label'), { exact: true }).evaluate((e) => e.id);
  assert.equal(label, 'autostart', 'the switch is named by its label');
});

test('the start switch adds and removes the sign-in entry', { timeout: 90_000 }, async (t) => {
  const my = env.scope(t);
  const xdg = await mkdtemp(path.join(os.tmpdir(), 'ovc-e2e-xdg-'));
  t.after(() => rm(xdg, { recursive: true, force: true }));
  const entry = path.join(xdg, 'autostart', 'orvane-connect.desktop');
  const svc = await my.helper({ env: { XDG_CONFIG_HOME: xdg } });
  const { page } = await my.page(svc);
  const toggle = page.locator('#autostart');
  await waitShown(page.locator('#start-card'), 'the start card');
  assert.equal(await toggle.isChecked(), false);
  await toggle.click();
  await eventually('the entry is written', () => existsSync(entry));
  assert.match(readFileSync(entry, 'utf8'), /^Exec=".*\/orvane-helper" -background$/m);
  assert.equal(await toggle.isChecked(), true);
  await toggle.click();
  await eventually('the entry is removed', () => !existsSync(entry));
  assert.equal((await svc.state()).autostart, false);
});

test('the offline banner appears when the browser goes offline and leaves when it is back', { timeout: 90_000 }, async (t) => {
  const my = env.scope(t);
  const svc = await my.helper();
  const s = await my.page(svc);
  const { page, context } = s;
  const banner = page.locator('#offline');
  assert.equal((await svc.state()).connection, 'online');
  assert.ok(!(await banner.isVisible()), 'no banner while the service is online');
  await context.setOffline(true);
  await waitShown(banner, 'the offline banner');
  const text = await shownText(banner);
  assert.ok(text.includes(en('offline.none.title')) && text.includes(en('offline.none.text')), text);
  await context.setOffline(false);
  await waitHidden(banner, 'the banner to go once the browser is back online');
});
