// The short message at the bottom of the page.
import { t } from './boot.js';
import { $ } from './dom.js';

let timer = 0;

export function toast(text, bad) {
  const el = $('toast');
  clearTimeout(timer);
  el.classList.remove('show');
  el.classList.toggle('bad', !!bad);
  el.textContent = text;
  void el.offsetWidth;
  el.classList.add('show');
  timer = setTimeout(() => el.classList.remove('show'), 3200);
}

export const fail = (e) => toast((e && e.message) || t('error.generic'), true);
