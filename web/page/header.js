// What stands above the views: the status line, the banners, and the heading that names what is
// open with the way back to the list.
import { call } from './api.js';
import { askStorage, hasStorage, platform } from './bridge.js';
import { plural, t } from './boot.js';
import { $ } from './dom.js';
import { where, who } from './names.js';
import { draw, load, state } from './state.js';
import { fail } from './toast.js';

// The status line under the brand, its parts joined by dots.
function statusParts(links) {
  const parts = [t('run.state')];
  if (links.length) parts.push(plural('run.accounts', links.length));
  return parts;
}

// The heading's title and note for the open account, or for the list.
function heading(link, links) {
  if (link) return { title: who(link), note: t('head.note.account', { workspace: where(link) }) };
  return { title: t('head.settings'), note: t(links.length ? 'head.note.linked' : 'head.note.empty') };
}

export function drawHead(link) {
  const links = state.service.links;
  $('run-state').textContent = statusParts(links).join(' · ');
  $('back').hidden = !link;
  const { title, note } = heading(link, links);
  $('head-title').textContent = title;
  $('head-note').textContent = note;
}

// Offline, or Orvane's service unreachable; drawn also between loads, when the browser's own
// connection changes.
export function drawBanner() {
  const banner = $('offline');
  const connection = state.service ? state.service.connection : '';
  let title = '';
  let text = '';
  if (!navigator.onLine || connection === 'offline') {
    title = t('offline.none.title');
    text = t('offline.none.text');
  } else if (connection === 'server-down') {
    title = t('offline.down.title');
    text = t('offline.down.text');
  }
  if (!title) {
    banner.hidden = true;
    return;
  }
  $('offline-title').textContent = title;
  $('offline-text').textContent = text;
  banner.hidden = false;
}

// The switch that pauses sharing on this PC, and the banner that says so on every screen.
export function drawPause() {
  const paused = !!state.service.paused;
  const button = $('pause');
  const label = t(paused ? 'sharing.resume' : 'sharing.pause');
  $('pause-label').textContent = label;
  button.title = label;
  button.setAttribute('aria-label', label);
  button.classList.toggle('paused', paused);
  button.hidden = false;
  $('paused').hidden = !paused;
  document.querySelector('.status').classList.toggle('is-paused', paused);
}

async function togglePause() {
  const button = $('pause');
  button.disabled = true;
  try {
    await call('POST', '/admin/pause', { paused: !state.service.paused });
    await load();
  } catch (e) {
    fail(e);
  } finally {
    button.disabled = false;
  }
}

// A newer version to download, and on a phone without storage access the card that asks for it.
export function drawNotices() {
  $('storage-card').hidden = !(platform() === 'android' && !hasStorage());

  const update = state.service.update;
  $('update').hidden = !update;
  if (update) {
    $('update-title').textContent = t('update.title', { version: update.version || '' });
    const get = $('update-get');
    if (/^https?:\/\//i.test(update.url || '')) get.href = update.url;
    else get.removeAttribute('href');
  }
}

export function wireHeader() {
  $('back').addEventListener('click', () => {
    const from = state.view;
    state.view = '';
    draw();
    window.scrollTo({ top: 0, behavior: 'auto' });
    const card = document.querySelector('.account[data-id="' + CSS.escape(from) + '"]');
    (card || $('head-title')).focus({ preventScroll: true });
  });
  $('storage-allow').addEventListener('click', askStorage);
  $('pause').addEventListener('click', togglePause);
}
