// The page's words: filling values in, plural forms, and the service's English messages read back
// in the page's language. Small catalogues here show each rule; the real ones are the service's.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { Named, texts } from '../../web/page/words.js';

const LRI = '\u2068';
const PDI = '\u2069';

test('values fill their places; a sentence may name a value differently at its start', () => {
  const words = {
    hello: 'Hello {name}',
    lead: '{who} linked {where}',
    twice: '{who} and {who}',
    odd: 'Costs {price} in {cur}',
  };
  const named = new Named('Your account', 'your account');
  const cases = [
    ['hello', { name: 'Ann' }, false, 'Hello Ann'],
    ['lead', { who: named, where: 'Work' }, false, 'Your account linked Work'],
    ['twice', { who: named }, false, 'Your account and your account'],
    // A missing value leaves its place as it was; a value is text, whatever it held.
    ['odd', { price: 0 }, false, 'Costs 0 in {cur}'],
    // A text that is missing shows its key.
    ['missing.key', { name: 'x' }, false, 'missing.key'],
    // On a right-to-left page each value keeps its own direction.
    ['hello', { name: 'C:\\' }, true, `Hello ${LRI}C:\\${PDI}`],
    ['lead', { who: named, where: 'Work' }, true, `${LRI}Your account${PDI} linked ${LRI}Work${PDI}`],
  ];
  for (const [key, values, rtl, want] of cases) {
    assert.equal(texts({ lang: 'en-GB', words, rtl }).t(key, values), want, `${key} rtl=${rtl}`);
  }
});

test('plural forms follow the language and fall back to "other"', () => {
  const en = { 'n.drives.one': '{n} drive', 'n.drives.other': '{n} drives', 'n.only.other': '{n} things' };
  // Without the number, which Arabic writes in digits that vary with the locale data.
  const ar = {
    'n.drives.zero': 'zero', 'n.drives.one': 'one', 'n.drives.two': 'two',
    'n.drives.few': 'few', 'n.drives.many': 'many', 'n.drives.other': 'other',
  };
  const cases = [
    ['en-GB', en, 'n.drives', 1, '1 drive'],
    ['en-GB', en, 'n.drives', 0, '0 drives'],
    ['en-GB', en, 'n.drives', 1234, '1,234 drives'],
    ['en-GB', en, 'n.only', 1, '1 things'],
    ['en-GB', en, 'n.none', 3, 'n.none'],
    ['ar', ar, 'n.drives', 0, 'zero'],
    ['ar', ar, 'n.drives', 2, 'two'],
    ['ar', ar, 'n.drives', 3, 'few'],
    ['ar', ar, 'n.drives', 11, 'many'],
    ['ar', ar, 'n.drives', 100, 'other'],
    ['de', { 'n.x.other': '{n} Stück' }, 'n.x', 1234, '1.234 Stück'],
    // A tag the browser cannot use gets English rules.
    ['not a language', en, 'n.drives', 1, '1 drive'],
  ];
  for (const [lang, words, key, n, want] of cases) {
    assert.equal(texts({ lang, words }).plural(key, n), want, `${lang} ${key} ${n}`);
  }
});

test("the service's English messages read in the page's language", () => {
  const srvEn = {
    'srv.denied': 'This PC does not allow that for this file or folder',
    'srv.settingFailed': 'The setting could not be changed: {error}',
  };
  const words = {
    'srv.denied': 'Dieser PC erlaubt das nicht',
    'srv.settingFailed': 'Die Einstellung ließ sich nicht ändern: {error}',
  };
  const cases = [
    ['This PC does not allow that for this file or folder', false, 'Dieser PC erlaubt das nicht'],
    // Case does not matter for a whole message.
    ['THIS PC DOES NOT ALLOW THAT FOR THIS FILE OR FOLDER', false, 'Dieser PC erlaubt das nicht'],
    // The system's own reason after the known beginning comes along as it is.
    ['The setting could not be changed: disk full', false, 'Die Einstellung ließ sich nicht ändern: disk full'],
    ['The setting could not be changed: disk full', true, `Die Einstellung ließ sich nicht ändern: ${LRI}disk full${PDI}`],
    // An unknown message, or a known one with more after it, stays the service's own.
    ['Something new went wrong', false, 'Something new went wrong'],
    ['This PC does not allow that for this file or folder, ever', false, 'This PC does not allow that for this file or folder, ever'],
  ];
  for (const [message, rtl, want] of cases) {
    assert.equal(texts({ lang: 'de', words, srvEn, rtl }).srv(message), want, message);
  }
});
