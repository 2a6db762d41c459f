// The language list behind the globe button: a search field over the catalogue's languages,
// picked by mouse or keyboard. A choice is saved, and the page loads again in it.
import { call } from './api.js';
import { boot, lang, t } from './boot.js';
import { $, h } from './dom.js';
import { fail } from './toast.js';

const locales = Array.isArray(boot.locales) ? boot.locales : [];
const current = locales.find((l) => l.code === lang) || locales[0] || { native: lang };

// The popup, made on first opening; the languages the search leaves; the highlighted one.
const list = { pop: null, shown: [], active: 0 };

// The spoken name also carries the visible code, so voice control can say what it sees.
function setLangLabel() {
  const label = t('lang.button', { name: current.native || '' });
  const btn = $('lang');
  const code = btn.querySelector('.lang-code').textContent.trim();
  btn.title = label;
  btn.setAttribute('aria-label', code ? label + ' · ' + code : label);
}

function buildPop() {
  const search = h('input', {
    type: 'search',
    class: 'lang-search',
    id: 'lang-search',
    role: 'combobox',
    'aria-expanded': 'true',
    'aria-controls': 'lang-list',
    'aria-autocomplete': 'list',
    autocomplete: 'off',
    spellcheck: 'false',
    placeholder: t('lang.search'),
    'aria-label': t('lang.search'),
  });
  const items = h('ul', { id: 'lang-list', class: 'lang-list', role: 'listbox', 'aria-label': t('lang.title') });
  list.pop = h('div', { id: 'lang-pop', class: 'lang-pop', role: 'dialog', 'aria-labelledby': 'lang-pop-title' },
    h('h2', { id: 'lang-pop-title', class: 'lang-title', text: t('lang.title') }),
    search,
    items,
    h('p', { class: 'lang-none', role: 'status', hidden: true, text: t('lang.none') }));
  search.addEventListener('input', () => filterLangs(0));
  search.addEventListener('keydown', langKeys);
  // Keeps the focus in the search field while the mouse picks a row.
  items.addEventListener('mousedown', (e) => e.preventDefault());
  items.addEventListener('click', (e) => {
    const item = e.target.closest('.lang-item');
    if (item) chooseLang(item.dataset.code);
  });
  $('lang').parentElement.append(list.pop);
}

function filterLangs(start) {
  const pop = list.pop;
  const q = pop.querySelector('.lang-search').value.trim().toLowerCase();
  list.shown = locales.filter((l) => !q ||
    String(l.native).toLowerCase().includes(q) ||
    String(l.english).toLowerCase().includes(q) ||
    String(l.code).toLowerCase().includes(q));
  const items = pop.querySelector('.lang-list');
  items.replaceChildren(...list.shown.map((l, i) => h('li', {
    id: 'lang-opt-' + i,
    class: 'lang-item',
    role: 'option',
    'aria-selected': 'false',
    'aria-current': l.code === lang ? 'true' : null,
    'data-code': l.code,
  },
  h('span', { class: 'lang-names' },
    h('span', { class: 'lang-native', lang: l.code, dir: l.dir || 'ltr', text: l.native }),
    h('span', { class: 'lang-english', lang: 'en', dir: 'ltr', text: l.english })),
  h('span', { class: 'lang-tick', 'aria-hidden': 'true', text: l.code === lang ? '✓' : '' }))));
  pop.querySelector('.lang-none').hidden = list.shown.length > 0;
  items.hidden = list.shown.length === 0;
  highlight(start);
}

function highlight(i) {
  const items = list.pop.querySelectorAll('.lang-item');
  const search = list.pop.querySelector('.lang-search');
  if (!items.length) {
    search.removeAttribute('aria-activedescendant');
    return;
  }
  list.active = Math.max(0, Math.min(items.length - 1, i));
  items.forEach((el, n) => {
    el.classList.toggle('active', n === list.active);
    el.setAttribute('aria-selected', n === list.active ? 'true' : 'false');
  });
  search.setAttribute('aria-activedescendant', items[list.active].id);
  items[list.active].scrollIntoView({ block: 'nearest' });
}

function langKeys(e) {
  if (e.key === 'ArrowDown') { e.preventDefault(); highlight(list.active + 1); }
  else if (e.key === 'ArrowUp') { e.preventDefault(); highlight(list.active - 1); }
  else if (e.key === 'Home' && e.ctrlKey) { e.preventDefault(); highlight(0); }
  else if (e.key === 'End' && e.ctrlKey) { e.preventDefault(); highlight(list.shown.length - 1); }
  else if (e.key === 'Enter') {
    e.preventDefault();
    if (list.shown[list.active]) chooseLang(list.shown[list.active].code);
  } else if (e.key === 'Escape') {
    e.preventDefault();
    e.stopPropagation();
    closeLangs(true);
  }
}

function openLangs() {
  if (!list.pop) buildPop();
  const pop = list.pop;
  pop.querySelector('.lang-search').value = '';
  filterLangs(0);
  const at = list.shown.findIndex((l) => l.code === lang);
  highlight(at < 0 ? 0 : at);
  pop.hidden = false;
  $('lang').setAttribute('aria-expanded', 'true');
  pop.querySelector('.lang-search').focus();
  document.addEventListener('mousedown', outside, true);
  pop.addEventListener('keydown', popKeys);
}

function closeLangs(refocus) {
  const pop = list.pop;
  if (!pop || pop.hidden) return;
  pop.hidden = true;
  $('lang').setAttribute('aria-expanded', 'false');
  document.removeEventListener('mousedown', outside, true);
  pop.removeEventListener('keydown', popKeys);
  if (refocus) $('lang').focus();
}

function popKeys(e) {
  if (e.key === 'Escape') {
    e.preventDefault();
    closeLangs(true);
  } else if (e.key === 'Tab') {
    closeLangs(false);
  }
}

function outside(e) {
  if (list.pop.contains(e.target) || $('lang').contains(e.target)) return;
  closeLangs(false);
}

async function chooseLang(code) {
  try {
    await call('POST', '/admin/lang', { lang: code });
    location.reload();
  } catch (e) { fail(e); }
}

export function wireLanguages() {
  setLangLabel();
  $('lang').addEventListener('click', () => (list.pop && !list.pop.hidden ? closeLangs(true) : openLangs()));
}
