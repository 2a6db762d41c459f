// An account's card head, the same on the list and on its own screen: avatar, names, chips, the
// date it was linked, and its actions.
import { ask } from './ask.js';
import { call } from './api.js';
import { fmtDate, t } from './boot.js';
import { $, h } from './dom.js';
import { initials, where, who, whoIn } from './names.js';
import { load, state } from './state.js';
import { fail, toast } from './toast.js';

// The small labels under the account's name.
function chips(link) {
  return [
    h('span', { class: 'chip chip-where', text: where(link) }),
    h('span', { class: 'chip chip-ok', text: t('linked.chip') }),
  ];
}

// The buttons at the head's end. On the list the card's click opens the account, so these keep
// their clicks to themselves.
function actions(link) {
  return [
    h('button', {
      type: 'button',
      class: 'btn btn-small btn-danger-quiet unlink',
      'data-key': 'unlink:' + link.id,
      'data-id': link.id,
      text: t('unlink'),
      onclick: (e) => { e.stopPropagation(); unlink(link); },
    }),
  ];
}

// On the list the name is the card's one focusable control; its click covers the whole card.
export function accountHead(link, openable) {
  const mail = link.accountName && link.email ? h('div', { class: 'acct-mail', text: link.email }) : null;
  const date = fmtDate(link.linkedAt);
  const name = openable
    ? h('button', {
      type: 'button',
      class: 'acct-name open-account',
      'data-key': 'acc:' + link.id,
      'aria-label': t('linked.open', { account: whoIn(link), workspace: where(link) }),
      text: who(link),
    })
    : h('h2', { class: 'acct-name', text: who(link) });
  return h('div', { class: 'acct-head' },
    h('div', { class: 'avatar', 'aria-hidden': 'true', text: initials(link) }),
    h('div', { class: 'acct-main' },
      name,
      mail,
      h('div', { class: 'chips' }, chips(link)),
      date ? h('div', { class: 'since', text: t('linked.since', { date }) }) : null),
    actions(link));
}

async function unlink(link) {
  const values = { account: whoIn(link), workspace: where(link) };
  const yes = await ask(t('unlink.title', values), t('unlink.text', values), t('unlink'), true);
  if (!yes) return;
  try {
    await call('POST', '/admin/unlink', { id: link.id });
    state.view = '';
    toast(t('unlink.done', values));
    await load();
    $('head-title').focus({ preventScroll: true });
  } catch (e) { fail(e); }
}
