// The status line and the account summaries where counts meet words, in the languages whose
// words change with the count (Russian, Arabic, French), for 1, 2 and 5 accounts. Screenshots
// named counts-<lang>-<n> (and -plain, the page without the owner's controls) are for people to
// read; the checks hold the plural form the page picks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { suite, words, eventually, shownText, screenshot } from './harness.mjs';

const env = suite();

const languages = [
  ['ru-RU', 'ru'],
  ['ar', 'ar'],
  ['fr-FR', 'fr'],
];

test('counts in the status line and the summaries, in ru, ar and fr', { timeout: 180_000 }, async (t) => {
  const my = env.scope(t);
  // Account i shares i folders of one small file each, so the summaries show 1 to 5 folders.
  const layout = {};
  for (let i = 1; i <= 5; i++) {
    for (let j = 1; j <= i; j++) layout[`A${i}/F${j}/a.bin`] = 1000 * j;
  }
  const tree = await my.tree(layout);
  const svc = await my.helper();
  const names = ['Ann', 'Bob', 'Cleo', 'Dan', 'Eve'];
  let linked = 0;

  for (const n of [1, 2, 5]) {
    for (; linked < n; linked++) {
      const i = linked + 1;
      const link = await svc.link({ name: names[linked], sub: `u-${i}`, ws: `w${i}`, wsName: i === 2 ? '' : `Team ${i}` });
      for (let j = 1; j <= i; j++) {
        await svc.admin('POST', '/admin/roots', { path: `${tree.top}/A${i}/F${j}`, linkId: link.id });
      }
    }
    for (const [lang, file] of languages) {
      const w = words(file);
      await svc.admin('POST', '/admin/lang', { lang });
      await t.test(`${file}, ${n} accounts`, async (tv) => {
        const { page } = await env.scope(tv).page(svc);
        await eventually('the summaries with the sizes counted', async () => {
          const text = await shownText(page.locator('#accounts'));
          return text.includes(names[n - 1]) && !text.includes(w('summary.counting'));
        });
        const expected = await page.evaluate(({ n, lang }) => ({
          category: new Intl.PluralRules(lang).select(n),
          shown: new Intl.NumberFormat(lang).format(n),
        }), { n, lang });
        assert.equal(
          await shownText(page.locator('#run-state')),
          `${w('run.state')} · ${w(`run.accounts.${expected.category}`, { n: expected.shown })}`,
        );
        await screenshot(page, `counts-${file}-${n}`);
      });
      // The page without the owner's controls keeps the status line as the service wrote it.
      await t.test(`${file}, ${n} accounts, the plain page`, async (tv) => {
        const { page } = await env.scope(tv).page(svc, { admin: false });
        assert.equal(await shownText(page.locator('#run-state')), `${w('run.state')} · ${w('run.linked')}`);
        await screenshot(page, `counts-${file}-${n}-plain`, { fullPage: false, clip: { x: 0, y: 0, width: 900, height: 220 } });
      });
    }
  }
  await svc.admin('POST', '/admin/lang', { lang: '' });
});
