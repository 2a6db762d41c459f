// One account's screen: a column of cards, each drawn from the account. A new part of the screen
// is one more entry in `sections`.
import { call } from './api.js';
import { ask } from './ask.js';
import { t } from './boot.js';
import { $, h, icon } from './dom.js';
import { accountHead } from './account_head.js';
import { activityCard } from './activity.js';
import { where, who, whoIn } from './names.js';
import { isDrive, load, rootsOf, state } from './state.js';
import { fail, toast } from './toast.js';

// The account itself.
function identity(link) {
  return h('section', { class: 'card account-card', 'data-id': link.id, 'aria-label': who(link) },
    h('div', { class: 'card-label', text: t('linked.title') }),
    accountHead(link, false));
}

// The folders the account sees, each with its way out.
function shared(link) {
  const roots = rootsOf(link);
  const list = roots.length
    ? h('div', { class: 'roots' }, roots.map((root) => {
      const drive = isDrive(root.path);
      return h('div', { class: 'root', 'data-id': root.id },
        h('span', { class: 'item-ico' + (drive ? ' drive' : '') }, icon(drive ? 'drive' : 'folder')),
        h('div', { class: 'item-main' },
          h('div', { class: 'item-name', id: 'root-' + root.id, text: root.name || root.path }),
          h('div', { class: 'item-path', text: root.path, title: root.path })),
        accessChoice(root),
        h('button', {
          type: 'button',
          class: 'btn btn-small btn-danger-quiet remove',
          'data-id': root.id,
          'data-key': 'remove:' + root.id,
          'aria-describedby': 'root-' + root.id,
          text: t('remove'),
          onclick: () => removeRoot(link, root),
        }));
    }))
    : h('p', { class: 'empty', text: t('sharedWith.empty') });
  return h('section', { class: 'card shared-card', 'aria-labelledby': 'shared-title' },
    h('h2', { id: 'shared-title', class: 'card-title', text: t('sharedWith.title') }),
    list,
    h('p', { class: 'fine', text: t('sharedWith.note') }));
}

// Whether the account may change files in the share, changed on the spot.
function accessChoice(root) {
  const name = root.name || root.path;
  const option = (value, key, chosen) => h('option', { value, selected: chosen, text: t(key) });
  return h('select', {
    class: 'access-select',
    'data-key': 'access:' + root.id,
    'aria-label': t('access.aria', { name }),
    onchange: (event) => setAccess(root, event.target.value === 'view'),
  },
  option('change', 'access.change', !root.readOnly),
  option('view', 'access.view', !!root.readOnly));
}

async function setAccess(root, readOnly) {
  const name = root.name || root.path;
  try {
    await call('POST', '/admin/roots/access', { id: root.id, readOnly });
    toast(t(readOnly ? 'access.done.view' : 'access.done.change', { name }));
  } catch (e) { fail(e); }
  await load().catch(fail);
}

const sections = [identity, shared, activityCard];

export function drawAccount(link) {
  $('accounts').replaceChildren(...sections.map((section) => section(link)));
}

async function removeRoot(link, root) {
  const values = { name: root.name || root.path, account: whoIn(link), workspace: where(link) };
  const yes = await ask(t('remove.title', values), t('remove.text', values), t('remove'), true);
  if (!yes) return;
  try {
    await call('POST', '/admin/roots/remove', { id: root.id });
    state.sizes.delete(root.id);
    toast(t('remove.done', values));
    await load();
  } catch (e) { fail(e); }
}
