// Linking and unlinking accounts, and the link code's life on the page: a new code on request, and
// the next one when the shown code runs out.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { suite, freePort, en, eventually, eventuallyIs, shownText, waitShown, waitHidden } from './harness.mjs';
import { waitCode, waitToast, answer, dialog, accountCard, openAccount } from './owner_page.mjs';

const env = suite();
const minute = 60_000;

async function codeCardTitle(page) {
  return shownText(page.locator('#code-title'));
}

test('an account linked with the shown code opens its own screen at the next 3-second look', { timeout: 90_000 }, async (t) => {
  const my = env.scope(t);
  const svc = await my.helper();
  // Page time stands still, so only the watch's own 3-second interval can bring the switch.
  const { page } = await my.page(svc, { clock: 'paused' });
  assert.equal(await codeCardTitle(page), en('code.title.first'));
  assert.equal(await page.locator('#code-card').getByRole('button', { name: en('cancel'), exact: true }).count(), 0,
    'with no account linked there is nothing to cancel');
  const code = await waitCode(page);
  assert.equal(code, (await svc.state()).code, 'the page shows the code the service accepts');

  const ann = await svc.link({ name: 'Ann', wsName: 'Design' });
  await page.clock.runFor(3000);

  await eventuallyIs("Ann's screen", () => shownText(page.locator('#head-title')), 'Ann');
  await waitToast(page, en('linked.toast', { account: 'Ann', workspace: 'Design' }));
  await waitShown(page.locator('#share-card'), 'the share card on the account screen');
  await waitShown(page.locator('#back'), 'the back button');
  await waitHidden(page.locator('#code-card'), 'the code card to go');
  assert.equal((await svc.state()).links[0].id, ann.id);
});

test('unlinking asks first, from the list and from the account screen, and leaves the code card when none is left', { timeout: 90_000 }, async (t) => {
  const my = env.scope(t);
  const svc = await my.helper();
  const ann = await svc.link({ name: 'Ann', wsName: 'Design' });
  const bob = await svc.link({ name: 'Bob', sub: 'u-bob', ws: 'w2', wsName: 'Sales' });
  const s = await my.page(svc);
  const { page } = s;
  const unlinkAnn = accountCard(page, ann).getByRole('button', { name: en('unlink'), exact: true });
  await waitShown(unlinkAnn, "Ann's Unlink button");

  // Escape and Cancel both answer no.
  await unlinkAnn.click();
  await waitShown(dialog(page));
  assert.equal(await shownText(dialog(page).getByText(en('unlink.title', { account: 'Ann' }), { exact: true })), en('unlink.title', { account: 'Ann' }));
  assert.ok((await shownText(dialog(page))).includes(en('unlink.text', { account: 'Ann', workspace: 'Design' })));
  const focused = await page.evaluate(() => document.activeElement?.textContent?.trim());
  assert.equal(focused, en('unlink'), 'the main button has the focus');
  await page.keyboard.press('Escape');
  await waitHidden(dialog(page), 'Escape to close the confirmation');
  await unlinkAnn.click();
  await answer(page, { main: en('unlink'), yes: false });
  assert.equal((await svc.state()).links.length, 2, 'saying no unlinks nothing');
  assert.equal(await shownText(page.locator('#head-title')), en('head.settings'), 'the Unlink button acts without opening the card');

  await unlinkAnn.click();
  await answer(page, { main: en('unlink') });
  await waitToast(page, en('unlink.done', { account: 'Ann' }));
  await waitHidden(accountCard(page, ann), "Ann's card to go");
  assert.deepEqual((await svc.state()).links.map((l) => l.id), [bob.id]);

  await openAccount(page, bob);
  await page.locator('#accounts').getByRole('button', { name: en('unlink'), exact: true }).click();
  await answer(page, { main: en('unlink') });
  await waitToast(page, en('unlink.done', { account: 'Bob' }));
  await eventually('the list with the first code card', async () =>
    (await shownText(page.locator('#head-title'))) === en('head.settings') && (await codeCardTitle(page)) === en('code.title.first'));
  assert.equal((await svc.state()).links.length, 0);
  await waitCode(page);
});

// The code card of a helper whose clock the test moves, under the page's own movable clock.
async function codeCardWithMovableClocks(t) {
  const my = env.scope(t);
  const svc = await my.helper({ movableClock: true });
  const { page } = await my.page(svc, { clock: true });
  return { svc, page, body: page.locator('#link-body'), first: await waitCode(page) };
}

test('a new code replaces the shown one and its countdown starts again from 10 minutes', { timeout: 90_000 }, async (t) => {
  const { svc, page, body, first } = await codeCardWithMovableClocks(t);
  await eventually('10 minutes left', async () => (await shownText(body)).includes(en('code.minLeft.other', { n: 10 })));

  // Four minutes on, for the page and the service alike.
  await svc.setClockOffset(240);
  await page.clock.fastForward(4 * minute);
  await eventually('6 minutes left', async () => (await shownText(body)).includes(en('code.minLeft.other', { n: 6 })));

  await page.locator('#code-card').getByRole('button', { name: en('code.new'), exact: true }).click();
  const second = await waitCode(page, { not: first });
  await waitToast(page, en('code.newDone'));
  assert.equal(second, (await svc.state()).code, 'the page shows the code the service now accepts');
  await eventually('10 minutes left again', async () => (await shownText(body)).includes(en('code.minLeft.other', { n: 10 })));
});

test('a countdown that reaches 0 brings the service’s next code', { timeout: 90_000 }, async (t) => {
  const { svc, page, body, first } = await codeCardWithMovableClocks(t);
  const { codeExpires } = await svc.state();

  // The service's code runs out first; the page only learns of it when its own countdown ends.
  await svc.setClockOffset(10 * 60 + 5);
  await page.clock.fastForward(10 * minute + 5000);

  const next = await waitCode(page, { not: first });
  const state = await svc.state();
  assert.equal(next, state.code, 'the page shows the service’s next code');
  assert.ok(Date.parse(state.codeExpires) > Date.parse(codeExpires));
  await eventually('a fresh 10 minutes', async () => (await shownText(body)).includes(en('code.minLeft.other', { n: 10 })));
});

test('Copy puts the shown code on the clipboard and says so', { timeout: 90_000 }, async (t) => {
  const my = env.scope(t);
  const svc = await my.helper();
  const { page } = await my.page(svc, { permissions: ['clipboard-read', 'clipboard-write'] });
  const code = await waitCode(page);
  const copy = page.locator('#link-body').getByRole('button', { name: en('copy.aria'), exact: true });
  await copy.click();
  await eventuallyIs('the button to say it copied', () => shownText(copy), en('copied'));
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), code);
});

test('without the backend keys the code card warns with the backend address', { timeout: 90_000 }, async (t) => {
  const my = env.scope(t);
  // Nothing listens there: the key fetch fails at once, and the next try is 30 s away.
  const api = `http://127.0.0.1:${await freePort()}/api`;
  const svc = await my.helper({ api });
  assert.equal((await svc.state()).keys, false);
  const { page } = await my.page(svc);
  await waitCode(page);
  await eventually('the warning', async () => (await shownText(page.locator('#link-body'))).includes(en('code.noKeys', { api })));
});
