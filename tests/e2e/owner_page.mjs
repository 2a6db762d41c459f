// What an owner does and sees on the settings page, in terms of the page's element ids and of the
// accessible roles and names the catalogue gives its controls.
import assert from 'node:assert/strict';
import { en, eventually, eventuallyIs, shownText, waitShown, waitHidden } from './harness.mjs';

// The link code as the page offers it to assistive technology ("Link code ABCD-EFGH").
export async function shownCode(page, t = en) {
  // Right-to-left pages isolate the code; the marks are not part of it.
  const plain = (s) => s.replace(/[\u2068\u2069]/g, '');
  const prefix = plain(t('code.aria', { code: '' }));
  const labels = await page.locator('#link-body [aria-label]').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));
  labels.forEach((l, i) => { labels[i] = plain(l); });
  const label = labels.find((l) => l.startsWith(prefix) && /[A-Z0-9]{4}-[A-Z0-9]{4}$/.test(l));
  return label ? label.slice(prefix.length) : '';
}

export async function waitCode(page, { not, t = en } = {}) {
  return eventually(not ? `a link code other than ${not}` : 'a link code', async () => {
    const c = await shownCode(page, t);
    return c && c !== not ? c : '';
  });
}

export async function toastText(page) {
  return shownText(page.locator('#toast'));
}

export async function waitToast(page, text, what) {
  await eventually(what ?? `the toast "${text}"`, async () => {
    const seen = await toastText(page);
    if (!seen.includes(text)) throw new Error(`the toast reads "${seen}"`);
    return true;
  });
}

export const dialog = (page) => page.getByRole('dialog');

// Answers the open confirmation: `yes` presses its main button (named `main`), otherwise Cancel.
export async function answer(page, { main, yes = true, t = en }) {
  const d = dialog(page);
  await waitShown(d, 'the confirmation dialog');
  const button = yes ? d.getByRole('button', { name: main, exact: true }) : d.getByRole('button', { name: t('cancel'), exact: true });
  await button.click();
  await waitHidden(d, 'the confirmation to close');
}

// The card of a linked account on the list, found by the control that opens it: the one named
// "{account}, {workspace}: open".
const openLabel = (link, t) => t('linked.open', { account: link.accountName, workspace: link.workspaceName });

export function openControl(page, link, t = en) {
  return page.locator('#accounts').getByLabel(openLabel(link, t), { exact: true });
}

export function accountCard(page, link, t = en) {
  return page.locator('#accounts > *').filter({ has: page.getByLabel(openLabel(link, t), { exact: true }) });
}

export async function openAccount(page, link, t = en) {
  await openControl(page, link, t).click();
  await eventuallyIs(`${link.accountName}'s screen`, () => shownText(page.locator('#head-title')), link.accountName);
}

export async function whereText(page) {
  return shownText(page.locator('#where'));
}

// A row of the folder browser, found by the folder's name as shown.
export function folderRow(page, name) {
  return page.locator('#folders > *').filter({ has: page.getByText(name, { exact: true }) });
}

async function openRow(page, name, expectedWhere) {
  const row = folderRow(page, name);
  await waitShown(row, `the folder row "${name}"`);
  await row.getByText(name, { exact: true }).first().click();
  await eventuallyIs(`the browser to show ${expectedWhere}`, () => whereText(page), expectedWhere);
}

// Walks the folder browser from the top level down to an absolute POSIX path, row by row.
export async function browseTo(page, target) {
  while (!(await page.locator('#up').isDisabled())) {
    const before = await whereText(page);
    await page.locator('#up').click();
    await eventually('the browser to go up', async () => (await whereText(page)) !== before);
  }
  await openRow(page, '/', '/');
  let cur = '';
  for (const part of target.split('/').filter(Boolean)) {
    cur += '/' + part;
    await openRow(page, part, cur);
  }
}

export async function htmlAttrs(page) {
  return page.evaluate(() => ({
    lang: document.documentElement.lang,
    dir: document.documentElement.dir,
    theme: document.documentElement.dataset.theme,
  }));
}

export async function chooseLanguage(page, query) {
  await page.locator('#lang').click();
  const d = dialog(page);
  await waitShown(d, 'the language list');
  const search = d.locator('input').first();
  await search.fill(query);
  const navigated = page.waitForNavigation({ waitUntil: 'load' });
  await search.press('Enter');
  await navigated;
}
