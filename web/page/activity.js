// What an account did on this PC, newest first, on its screen: each change and download with its
// time, its items as the share's name and the path inside it, and whether it was refused.
import { call } from './api.js';
import { ask } from './ask.js';
import { fmtTime, plural, rtl, srv, t } from './boot.js';
import { $, h, icon, keepFocus } from './dom.js';
import { whoIn } from './names.js';
import { state } from './state.js';
import { fail, toast } from './toast.js';

// Entries shown at first, and how many more each "Show more" adds.
const FIRST = 20;
const MORE = 50;
// An open screen asks again when its list is older than this.
const FRESH_MS = 3000;

// Per account: { entries, shown, at, asked }; entries null until the first answer. Only the
// answer to the latest request is kept, however the answers arrive.
const lists = new Map();

function listOf(id) {
  if (!lists.has(id)) lists.set(id, { entries: null, shown: FIRST, at: 0, asked: 0 });
  return lists.get(id);
}

// Asks the service for the account's list when it is stale (or always, with `force`), and redraws
// the card if it still shows that account.
export async function refreshActivity(link, force) {
  const list = listOf(link.id);
  if (!force && Date.now() - list.at < FRESH_MS) return;
  list.at = Date.now();
  const asked = ++list.asked;
  let entries;
  try {
    const answer = await call('GET', '/admin/activity?id=' + encodeURIComponent(link.id));
    entries = Array.isArray(answer.entries) ? answer.entries : [];
  } catch (e) {
    return;
  }
  if (asked !== list.asked) return;
  list.entries = entries;
  list.at = Date.now();
  const card = $('activity-card');
  if (card && card.dataset.id === link.id) keepFocus(() => card.replaceWith(activityCard(link)));
}

// The line reads in the page's direction, whatever the names' script: each name is isolated, and
// the arrow and the step into a share point the way the page reads.
const arrow = () => (rtl ? ' ← ' : ' → ');
const into = () => (rtl ? ' ‹ ' : ' › ');
const isolated = (text) => '\u2068' + text + '\u2069';
const joinPath = (a, b) => (a && b ? a + '/' + b : a || b || '');

// A share by its id: its name, or its path; one unshared since shows as a dash.
function shareName(id) {
  const root = state.service.roots.find((r) => r.id === id);
  return root ? isolated(root.name || root.path) : '—';
}

// The share's name followed by the path inside it.
function place(rootID, path) {
  return path ? shareName(rootID) + into() + isolated(path) : shareName(rootID);
}

// The items of an entry in one line.
export function describe(e) {
  const paths = Array.isArray(e.paths) ? e.paths : [];
  const items = () => paths.map((p) => place(e.root, p)).join(', ');
  switch (e.op) {
    case 'upload':
    case 'folder':
      return place(e.root, joinPath(paths[0], e.name));
    case 'rename':
      return items() + arrow() + isolated(e.name || '');
    case 'move':
    case 'copy': {
      const to = e.toRoot || e.root;
      return items() + arrow() + place(to, joinPath(e.toPath, e.name));
    }
    case 'restore':
    case 'purge':
      return shareName(e.root) + ' · ' + plural('activity.items', paths.length);
    default:
      return items();
  }
}

function entry(e) {
  const refused = !(e.status >= 200 && e.status < 300);
  const op = t('activity.op.' + e.op);
  return h('li', { class: 'act' + (refused ? ' refused' : '') },
    h('div', { class: 'act-head' },
      h('span', { class: 'act-op', text: op.startsWith('activity.op.') ? e.op : op }),
      h('time', { class: 'act-time', datetime: e.at, text: fmtTime(e.at) })),
    h('div', { class: 'act-what', text: describe(e) }),
    refused
      ? h('div', { class: 'act-result' }, icon('warn'),
        h('span', { class: 'act-refused', text: t('activity.refused') }),
        e.message ? h('span', { class: 'act-why', text: srv(e.message) }) : null)
      : h('span', { class: 'visually-hidden', text: t('activity.done') }));
}

export function activityCard(link) {
  const list = listOf(link.id);
  refreshActivity(link, false);
  const entries = list.entries || [];
  const title = h('h2', { id: 'activity-title', class: 'card-title', text: t('activity.title') });
  const head = h('div', { class: 'card-head' }, title,
    entries.length
      ? h('button', {
        type: 'button',
        id: 'activity-clear',
        class: 'btn btn-small btn-quiet',
        'data-key': 'activity-clear',
        text: t('activity.clear'),
        onclick: () => clearActivity(link),
      })
      : null);
  let body;
  if (list.entries === null) body = h('p', { class: 'empty', text: t('loading') });
  else if (!entries.length) body = h('p', { class: 'empty', text: t('activity.empty') });
  else {
    body = h('ol', { id: 'activity-list', class: 'acts' }, entries.slice(0, list.shown).map(entry));
  }
  const more = entries.length > list.shown
    ? h('div', { class: 'actions' }, h('button', {
      type: 'button',
      class: 'btn btn-small',
      'data-key': 'activity-more',
      text: t('activity.more'),
      onclick: () => {
        list.shown += MORE;
        const card = $('activity-card');
        if (card) keepFocus(() => card.replaceWith(activityCard(link)));
      },
    }))
    : null;
  return h('section', {
    id: 'activity-card',
    class: 'card activity-card',
    'data-id': link.id,
    'aria-labelledby': 'activity-title',
  }, head, body, more);
}

async function clearActivity(link) {
  const yes = await ask(t('activity.clear.title', { account: whoIn(link) }), t('activity.clear.text'),
    t('activity.clear'), true);
  if (!yes) return;
  try {
    await call('POST', '/admin/activity/clear', { id: link.id });
    toast(t('activity.cleared'));
    await refreshActivity(link, true);
  } catch (e) { fail(e); }
}
