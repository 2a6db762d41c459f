// The list of linked accounts: one card each with what it sees, opened by a click.
import { call } from './api.js';
import { fmtBytes, plural, t } from './boot.js';
import { $, h, keepFocus } from './dom.js';
import { accountHead } from './account_head.js';
import { who } from './names.js';
import { draw, isDrive, openLink, rootsOf, state } from './state.js';

// "2 drives · 1 folder · 3.4 GB shared", the size once every folder is counted.
function summary(link) {
  const roots = rootsOf(link);
  if (!roots.length) return t('summary.none');
  const drives = roots.filter((r) => isDrive(r.path)).length;
  let bytes = 0;
  let known = true;
  for (const r of roots) {
    const s = state.sizes.get(r.id);
    if (typeof s === 'number') bytes += s;
    else known = false;
  }
  return [
    plural('summary.drives', drives),
    plural('summary.folders', roots.length - drives),
    (known ? fmtBytes(bytes) : t('summary.counting')) + ' ' + t('summary.shared'),
  ].join(' · ');
}

function openAccount(id) {
  // The browser stays where the owner left it: the same folder's marks change with the account.
  state.view = id;
  draw();
  window.scrollTo({ top: 0, behavior: 'auto' });
  $('head-title').focus({ preventScroll: true });
}

export function drawList() {
  $('accounts').replaceChildren(...state.service.links.map((link) => h('article', {
    class: 'card account',
    'data-id': link.id,
    'aria-label': who(link),
    onclick: () => openAccount(link.id),
  },
  h('div', { class: 'card-label', text: t('linked.title') }),
  accountHead(link, true),
  h('div', { class: 'acct-foot' },
    h('span', { class: 'summary', text: summary(link) }),
    h('span', { class: 'chev', 'aria-hidden': 'true', text: '›' })))));
}

// Each shared folder is counted once; the list redraws as the counts come in.
export function askSizes() {
  for (const root of state.service.roots) {
    if (state.sizes.has(root.id)) continue;
    state.sizes.set(root.id, null);
    call('GET', '/admin/size?id=' + encodeURIComponent(root.id))
      .then((a) => Number(a.bytes) || 0, () => 0)
      .then((bytes) => {
        state.sizes.set(root.id, bytes);
        if (state.service && !openLink()) keepFocus(drawList);
      });
  }
}
