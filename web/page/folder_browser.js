// The folder browser on an account's screen: drives and places at the top, then folders, each
// shared with the open account by one click and a confirmation.
import { call } from './api.js';
import { ask } from './ask.js';
import { t } from './boot.js';
import { askStorage, platform } from './bridge.js';
import { $, h, icon, keepFocus } from './dom.js';
import { where, wherePath, whoIn } from './names.js';
import { load, openLink, rootsOf, state } from './state.js';
import { fail, toast } from './toast.js';

// Only the answer to the latest request is drawn, however the answers arrive.
let browseSeq = 0;

async function browse(path) {
  const seq = ++browseSeq;
  try {
    const answer = await call('GET', '/admin/browse?path=' + encodeURIComponent(path || ''));
    if (seq !== browseSeq) return;
    state.browsing = {
      path: answer.path || '',
      parent: answer.parent || '',
      folders: Array.isArray(answer.folders) ? answer.folders : [],
    };
    drawFolders();
    $('folders').scrollTop = 0;
  } catch (e) {
    if (seq === browseSeq) fail(e);
  }
}

function alreadyShared(path) {
  const link = openLink();
  if (!link) return false;
  const p = path.toLowerCase();
  return rootsOf(link).some((r) => String(r.path).toLowerCase() === p);
}

function drawFolders() {
  const browsing = state.browsing;
  const top = !browsing.path;
  const whereBox = $('where');
  whereBox.textContent = top ? t('thisComputer') : browsing.path;
  whereBox.title = top ? '' : browsing.path;
  $('up').disabled = top;

  const shareBtn = $('share');
  shareBtn.hidden = top;
  if (!top) {
    const already = alreadyShared(browsing.path);
    shareBtn.textContent = t(already ? 'share.already' : 'share.folder');
    shareBtn.disabled = already;
  }
  $('pick').hidden = !(top && platform() === 'ios');

  const folders = browsing.folders || [];
  const area = $('folders');
  keepFocus(() => {
    if (!folders.length) {
      area.replaceChildren(h('p', { class: 'empty', text: t('noFolders') }));
      return;
    }
    area.replaceChildren(...folders.map((f, i) => {
      const shared = alreadyShared(f.path);
      const nameId = 'folder-name-' + i;
      return h('div', { class: 'folder', 'data-path': f.path },
        h('span', { class: 'item-ico' + (top ? ' drive' : '') }, icon(top ? 'drive' : 'folder')),
        h('button', {
          type: 'button',
          class: 'item-main folder-open',
          'data-key': 'folder:' + f.path,
          onclick: () => browse(f.path),
        },
        h('span', { class: 'item-name', id: nameId, text: f.name }),
        top && f.path !== f.name ? h('span', { class: 'item-path', text: f.path }) : null),
        shared
          ? h('span', { class: 'badge', text: t('shared') })
          : h('button', {
            type: 'button',
            class: 'btn btn-small share-one',
            'data-path': f.path,
            'data-key': 'share:' + f.path,
            'aria-describedby': nameId,
            text: t('share'),
            onclick: () => shareNow(f.path),
          }));
    }));
  });
}

async function shareNow(path) {
  const link = openLink();
  if (!link) return;
  const values = { path, account: whoIn(link), workspace: where(link), where: wherePath() };
  const yes = await ask(t('shareAsk.title', values), t('shareAsk.text', values), t('share'), false);
  if (!yes) return;
  try {
    const view = document.querySelector('input[name="access"]:checked');
    await call('POST', '/admin/roots', { path, linkId: link.id, readOnly: !!view && view.value === 'view' });
    toast(t('shareAsk.done', values));
    await load();
  } catch (e) { fail(e); }
}

// Shown on an account's screen only; the first showing lists the top.
export function drawBrowser(link) {
  $('share-card').hidden = !link;
  if (!link) return;
  if (!state.browsing.folders) browse(state.browsing.path);
  else drawFolders();
}

export function wireBrowser() {
  $('up').addEventListener('click', () => browse(state.browsing.parent || ''));
  $('share').addEventListener('click', () => {
    if (state.browsing.path) shareNow(state.browsing.path);
  });
  $('pick').addEventListener('click', askStorage);
}
