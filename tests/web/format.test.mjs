// Sizes and dates as the page writes them, straight from the module the browser loads.
import assert from 'node:assert/strict';
import { test } from 'node:test';

// Dates are written in the reader's zone; the cases are written in UTC.
process.env.TZ = 'UTC';
const { formats } = await import('../../web/page/format.js');

test('sizes step by 1024, with one decimal only below ten', () => {
  const en = formats('en-GB', false);
  const cases = [
    [0, '0 byte'],
    [1023, '1,023 byte'],
    [1024, '1 kB'],
    [1536, '1.5 kB'],
    // 9.999 kB rounds to a whole 10, never "10.0".
    [10239, '10 kB'],
    [5.5 * 1024 ** 3, '5.5 GB'],
    // Terabytes are the largest unit.
    [1024 ** 5, '1,024 TB'],
    [-4, '0 byte'],
    ['junk', '0 byte'],
  ];
  for (const [n, want] of cases) assert.equal(en.bytes(n), want, `bytes(${n})`);
});

test('sizes in the page language, units in full on a right-to-left page', () => {
  const cases = [
    ['de', false, '1,5 kB'],
    ['fa', true, '۱٫۵ کیلوبایت'],
    // A tag the browser cannot use falls back to English instead of failing the page.
    ['not a language', false, '1.5 kB'],
  ];
  for (const [lang, rtl, want] of cases) assert.equal(formats(lang, rtl).bytes(1536), want, lang);
});

test('dates', () => {
  const cases = [
    ['en-GB', '2026-03-04T05:06:00Z', '4 Mar 2026, 05:06'],
    ['de', '2026-03-04T05:06:00Z', '04.03.2026, 05:06'],
    ['en-GB', 'not a date', ''],
    ['en-GB', '', ''],
    ['en-GB', undefined, ''],
  ];
  for (const [lang, text, want] of cases) assert.equal(formats(lang, false).date(text), want, `${lang} ${text}`);
});
