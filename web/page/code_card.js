// The link code: the card that shows the one-time code an account links with, its countdown, and
// the watch for the link it brings. The card shows while nothing is linked, or on request.
import { call, getState } from './api.js';
import { plural, t } from './boot.js';
import { $, h, icon, keepFocus, smooth } from './dom.js';
import { wherePath } from './names.js';
import { draw, load, state } from './state.js';
import { fail, toast } from './toast.js';

// The card's own timers and what it last drew.
const card = {
  countdown: 0,
  watch: 0,
  // The code and what else the body shows, so a redraw of the same leaves the code still.
  drawn: '',
  // The code that last ran out.
  expired: '',
};

function stopCountdown() {
  clearInterval(card.countdown);
  card.countdown = 0;
}

function isMac() {
  const p = (navigator.userAgentData && navigator.userAgentData.platform) || navigator.platform || '';
  return /mac/i.test(p);
}

function copyButton(code, codeEl) {
  const copyLabel = h('span', { text: t('copy') });
  const copyIco = h('span', { class: 'copy-ico' }, icon('copy'));
  let copiedTimer = 0;
  const copyBtn = h('button', {
    type: 'button',
    class: 'btn copy',
    'aria-label': t('copy.aria'),
  }, copyIco, copyLabel);
  const copied = () => {
    clearTimeout(copiedTimer);
    copyBtn.classList.add('done');
    copyIco.replaceChildren(icon('check'));
    copyLabel.textContent = t('copied');
    copiedTimer = setTimeout(() => {
      copyBtn.classList.remove('done');
      copyIco.replaceChildren(icon('copy'));
      copyLabel.textContent = t('copy');
    }, 1800);
  };
  copyBtn.addEventListener('click', () => {
    // The old command only works while the click is being handled, so it goes first.
    let ok = false;
    try {
      const field = h('textarea', { readonly: true, 'aria-hidden': 'true', tabindex: '-1', style: 'position:fixed;inset-block-start:0;opacity:0;pointer-events:none' });
      field.value = code;
      document.body.append(field);
      field.select();
      ok = document.execCommand('copy');
      field.remove();
    } catch (e) { ok = false; }
    copyBtn.focus({ preventScroll: true });
    if (ok) {
      copied();
      return;
    }
    const clip = navigator.clipboard && navigator.clipboard.writeText
      ? navigator.clipboard.writeText(code)
      : Promise.reject(new Error('no clipboard'));
    clip.then(copied, () => {
      const range = document.createRange();
      range.selectNodeContents(codeEl);
      const sel = window.getSelection();
      sel.removeAllRanges();
      sel.addRange(range);
      toast(t('copy.press', { keys: isMac() ? '⌘C' : 'Ctrl+C' }));
    });
  });
  return copyBtn;
}

// Draws the card's body. The same code is not animated again when other things redraw.
function drawCode(force) {
  const s = state.service;
  const code = String(s.code || '');
  const sig = [code, s.codeExpires, s.links.length > 0, s.keys, s.apiBase].join('\n');
  if (!force && sig === card.drawn && card.countdown) return;
  const fresh = code !== card.drawn.split('\n')[0];
  card.drawn = sig;

  const steps = t('code.steps');
  const cut = steps.indexOf('{path}');
  const stepsEl = cut < 0
    ? h('p', { class: 'steps', text: steps })
    : h('p', { class: 'steps' }, steps.slice(0, cut), h('b', { text: wherePath() }), steps.slice(cut + 6));

  const codeEl = h('div', {
    class: 'code' + (fresh ? '' : ' still'),
    role: 'img',
    'aria-label': t('code.aria', { code }),
  }, Array.from(code).map((ch, i) => h('span', {
    class: ch === '-' ? 'ch sep' : 'ch',
    style: 'animation-delay:' + (i * 35) + 'ms',
    text: ch,
  })));

  const fillEl = h('span', { class: 'bar-fill' });
  const left = h('span', { class: 'left' });
  const newBtn = h('button', {
    type: 'button',
    class: 'btn btn-small new-code',
    onclick: newCode,
  }, icon('refresh'), t('code.new'));

  const parts = [
    stepsEl,
    h('div', { class: 'code-label', id: 'code-label', text: t('code.label') }),
    h('div', { class: 'code-row' }, codeEl, copyButton(code, codeEl)),
    h('div', { class: 'bar', 'aria-hidden': 'true' }, fillEl),
    h('div', { class: 'code-meta' },
      h('span', { text: t('code.once') }),
      left),
    h('div', { class: 'new-row' },
      h('p', { class: 'new-hint', text: t('code.newHint') }),
      newBtn),
  ];
  if (s.keys === false) {
    parts.push(h('div', { class: 'warn', role: 'note' }, icon('warn'), h('span', { text: t('code.noKeys', { api: s.apiBase || '' }) })));
  }
  if (s.links.length) {
    parts.push(h('div', { class: 'actions' }, h('button', {
      type: 'button',
      class: 'btn cancel-add',
      text: t('cancel'),
      onclick: () => {
        state.adding = false;
        draw();
        $('add-account').focus();
      },
    })));
  }
  keepFocus(() => $('link-body').replaceChildren(...parts));

  stopCountdown();
  const expires = new Date(s.codeExpires).getTime();
  const tick = () => {
    const remaining = Math.max(0, (isNaN(expires) ? 0 : expires) - Date.now());
    fillEl.style.inlineSize = Math.min(100, (remaining / 600000) * 100) + '%';
    if (remaining > 0) {
      left.textContent = plural('code.minLeft', Math.ceil(remaining / 60000));
      return;
    }
    left.textContent = t('code.expired');
    stopCountdown();
    // A PC clock ahead of the service's would see the next code expired too: ask again later
    // instead of at once, so the page never hammers the service.
    const again = () => load().catch(() => {});
    if (card.expired === code) setTimeout(again, 5000);
    else again();
    card.expired = code;
  };
  tick();
  if (!isNaN(expires) && expires > Date.now()) card.countdown = setInterval(tick, 1000);
}

async function newCode() {
  try {
    const answer = await call('POST', '/admin/code');
    state.service.code = answer.code;
    state.service.codeExpires = answer.codeExpires;
    drawCode(true);
    toast(t('code.newDone'));
  } catch (e) { fail(e); }
}

// While the code shows, a link made with it opens the new account.
async function watchForLink() {
  try {
    const now = await getState();
    const count = Array.isArray(now.links) ? now.links.length : 0;
    if (state.service && count > state.service.links.length) await load(true);
  } catch (e) { /* the next tick tries again */ }
}

// The card on the list, and the button that opens it for one more account.
export function drawCodeCard(link) {
  const links = state.service.links;
  const shown = !link && (links.length === 0 || state.adding);
  $('code-card').hidden = !shown;
  $('code-title').textContent = t(links.length ? 'code.title.more' : 'code.title.first');
  if (shown) drawCode(false);
  else {
    stopCountdown();
    card.drawn = '';
  }
  $('add-row').hidden = !!link || links.length === 0 || state.adding;

  clearInterval(card.watch);
  card.watch = 0;
  if (shown) card.watch = setInterval(watchForLink, 3000);
}

export function wireCodeCard() {
  $('add-account').addEventListener('click', () => {
    state.adding = true;
    draw();
    $('code-card').scrollIntoView({ behavior: smooth(), block: 'center' });
    $('code-title').focus({ preventScroll: true });
  });
}
