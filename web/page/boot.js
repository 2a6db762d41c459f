// The boot record the service writes into the page, and the texts and formats made from it once
// for every view.
import { formats } from './format.js';
import { texts } from './words.js';

let record = { lang: 'en-GB', chosen: '', font: '', words: {}, srvEn: {}, locales: [] };
try {
  record = Object.assign(record, JSON.parse(document.getElementById('boot').textContent));
} catch (e) { /* keys stand in for missing texts */ }

export const boot = record;
export const lang = boot.lang || document.documentElement.lang || 'en-GB';
export const rtl = document.documentElement.dir === 'rtl';

export const { num, bytes: fmtBytes, date: fmtDate, time: fmtTime } = formats(lang, rtl);
export const { t, plural, srv } = texts({ lang, words: boot.words || {}, srvEn: boot.srvEn || {}, rtl, num });
