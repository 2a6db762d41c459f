// The owner's page under axe in light, dark and Arabic: the list, an account's screen with the
// folder browser, the code card and a confirmation. No serious or critical finding is allowed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { suite, en, words, waitShown } from './harness.mjs';
import { openAccount, browseTo, waitCode, dialog } from './owner_page.mjs';

const axe = createRequire(import.meta.url)('axe-core');
const env = suite();

async function findings(page) {
  // Evaluated through the browser's debugging channel, so the page's script policy stays as served.
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(axe.source);
  const { violations } = await page.evaluate(() => axe.run(document, { resultTypes: ['violations'] }));
  return violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.impact} ${v.id}: ${v.help}\n    ${v.nodes.map((n) => n.target.join(' ')).join('\n    ')}`);
}

const variants = [
  { name: 'light', colorScheme: 'light', lang: '', t: en },
  { name: 'dark', colorScheme: 'dark', lang: '', t: en },
  { name: 'Arabic', colorScheme: 'light', lang: 'ar', t: words('ar') },
];

test('axe finds nothing serious or critical on the owner page', { timeout: 120_000 }, async (t) => {
  const my = env.scope(t);
  const tree = await my.tree({ 'Photos/a.jpg': 2048, Music: null });
  const svc = await my.helper();
  const ann = await svc.link({ name: 'Ann', email: 'ann@example.test', wsName: 'Design' });
  await svc.link({ name: 'Bob', sub: 'u-bob', ws: 'w2', wsName: 'Sales' });
  await svc.admin('POST', '/admin/roots', { path: `${tree.top}/Photos`, linkId: ann.id });
  for (const v of variants) {
    await t.test(v.name, async (tv) => {
      await svc.admin('POST', '/admin/lang', { lang: v.lang });
      const { page } = await env.scope(tv).page(svc, { colorScheme: v.colorScheme });
      const report = [];
      const check = async (view) => {
        for (const f of await findings(page)) report.push(`${view}: ${f}`);
      };
      await check('the list');
      await openAccount(page, ann, v.t);
      await browseTo(page, tree.top);
      await check("an account's screen");
      await page.locator('#accounts').getByRole('button', { name: v.t('remove'), exact: true }).click();
      await waitShown(dialog(page), 'the confirmation');
      await check('a confirmation');
      await page.keyboard.press('Escape');
      await page.locator('#back').click();
      await page.locator('#add-account').click();
      await waitCode(page, { t: v.t });
      await check('the code card');
      assert.deepEqual(report, [], `axe findings in ${v.name}:\n${report.join('\n')}`);
    });
  }
});
