// The owner's settings page. Everything shown comes from the boot record's word list and from the
// admin API on this same origin; nothing here is sent anywhere else.
(function () {
  'use strict';

  const $ = (id) => document.getElementById(id);

  // Asked for before anything else is set up, so the answer travels while the script prepares.
  let firstState = call('GET', '/admin/state');

  let boot = { lang: 'en-GB', chosen: '', font: '', words: {}, srvEn: {}, locales: [] };
  try {
    boot = Object.assign(boot, JSON.parse($('boot').textContent));
  } catch (e) { /* keys stand in for missing texts */ }
  const words = boot.words || {};
  const lang = boot.lang || document.documentElement.lang || 'en-GB';

  let state = null;
  let view = '';
  let adding = false;
  const sizes = new Map();
  let browsing = { path: '', parent: '', folders: null };
  let countdown = 0;
  let watch = 0;
  let browseSeq = 0;
  let drawnCode = '';
  let expiredCode = '';

  const reducedMotion = window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)');
  const bridge = window.OrvaneApp || null;

  // ---- Texts ---------------------------------------------------------------------------------

  const rtl = document.documentElement.dir === 'rtl';

  // A value written one way where a text begins with it and another inside a sentence, as a
  // language may capitalise the fallback name only at the start.
  class Named {
    constructor(lead, inner) {
      this.lead = lead;
      this.inner = inner;
    }
  }

  // On a right-to-left page each value is isolated, so a drive such as "C:\" or a Latin name keeps
  // its own order inside the sentence instead of taking the sentence's.
  function fill(text, values) {
    if (!values) return text;
    return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name, at) => {
      if (!Object.prototype.hasOwnProperty.call(values, name)) return whole;
      const value = values[name];
      const shown = value instanceof Named ? (at === 0 ? value.lead : value.inner) : String(value);
      return rtl ? '\u2068' + shown + '\u2069' : shown;
    });
  }

  function t(key, values) {
    const text = Object.prototype.hasOwnProperty.call(words, key) ? words[key] : key;
    return fill(String(text), values);
  }

  let pluralRules = null;
  try { pluralRules = new Intl.PluralRules(lang); } catch (e) { pluralRules = new Intl.PluralRules('en'); }
  // Number and date formats are made when first needed: the browser loads their locale data
  // then, tens of milliseconds, and the first view needs few of them.
  const once = (make) => {
    let made = null;
    return () => made || (made = make());
  };
  const numbers = once(() => {
    try { return new Intl.NumberFormat(lang); } catch (e) { return new Intl.NumberFormat('en'); }
  });
  const dates = once(() => {
    const options = { dateStyle: 'medium', timeStyle: 'short' };
    try { return new Intl.DateTimeFormat(lang, options); } catch (e) { return new Intl.DateTimeFormat('en', options); }
  });

  const num = (n) => numbers().format(n);

  function plural(key, n) {
    const form = key + '.' + pluralRules.select(n);
    let text;
    if (Object.prototype.hasOwnProperty.call(words, form)) text = words[form];
    else if (Object.prototype.hasOwnProperty.call(words, key + '.other')) text = words[key + '.other'];
    else text = key;
    return String(text).replace('{n}', num(n));
  }

  // Maps the service's English messages back to their keys, so errors read in the page's language.
  function srv(message) {
    const en = boot.srvEn || {};
    for (const key of Object.keys(en)) {
      const text = String(en[key]);
      const at = text.indexOf('{error}');
      if (at < 0) {
        if (text.toLowerCase() === message.toLowerCase()) return t(key);
      } else {
        const head = text.slice(0, at);
        if (message.startsWith(head)) return t(key, { error: message.slice(head.length) });
      }
    }
    return message;
  }

  function who(link) {
    return link.accountName || link.email || t('account.fallback');
  }

  // The account as a sentence names it.
  function whoIn(link) {
    if (link.accountName || link.email) return who(link);
    return new Named(t('account.fallback'), t('account.fallback.inSentence'));
  }

  function where(link) {
    return link.workspaceName || t('workspace.fallback');
  }

  function initials(link) {
    const parts = who(link).trim().split(/\s+/).filter(Boolean).slice(0, 2);
    const letters = parts.map((p) => Array.from(p)[0] || '').join('').toUpperCase();
    return letters || 'OV';
  }

  function isDrive(path) {
    if (/^[A-Za-z]:\\?$/.test(path) || path === '/') return true;
    return !!(state && Array.isArray(state.places) && state.places.includes(path));
  }

  // Each language writes the units its own way. The short forms of Persian and Urdu are Latin
  // letters in the middle of a right-to-left line, so those pages name the units in full.
  const unitNames = ['byte', 'kilobyte', 'megabyte', 'gigabyte', 'terabyte'];
  const byteUnits = once(() => unitNames.map((unit) => {
    const options = { style: 'unit', unit, unitDisplay: rtl ? 'long' : 'short', maximumFractionDigits: 1 };
    try { return new Intl.NumberFormat(lang, options); } catch (e) { return new Intl.NumberFormat('en', options); }
  }));

  function fmtBytes(n) {
    let i = 0;
    let v = Math.max(0, Number(n) || 0);
    while (v >= 1024 && i < unitNames.length - 1) {
      v /= 1024;
      i++;
    }
    const shown = i === 0 || v >= 10 ? Math.round(v) : Math.round(v * 10) / 10;
    return byteUnits()[i].format(shown);
  }

  // Orvane's menu names one after another, the arrow pointing the way the page reads.
  const wherePath = () =>
    [t('where.fileManager'), t('where.addDisk'), t('where.local')].join(rtl ? ' ← ' : ' → ');

  function fmtDate(text) {
    const d = new Date(text);
    return isNaN(d.getTime()) ? '' : dates().format(d);
  }

  // ---- DOM helpers ---------------------------------------------------------------------------

  // Builds elements from data without ever parsing text as markup.
  function h(tag, attrs, ...children) {
    const el = document.createElement(tag);
    if (attrs) {
      for (const [name, value] of Object.entries(attrs)) {
        if (value === undefined || value === null || value === false) continue;
        if (name === 'class') el.className = value;
        else if (name === 'text') el.textContent = value;
        else if (name.startsWith('on')) el.addEventListener(name.slice(2), value);
        else el.setAttribute(name, value === true ? '' : value);
      }
    }
    for (const child of children.flat()) {
      if (child === null || child === undefined || child === false) continue;
      el.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return el;
  }

  const ICONS = {
    drive: '<path d="M3 12.5h14M3 12.5l2-7.25h10l2 7.25v3a1.25 1.25 0 0 1-1.25 1.25H4.25A1.25 1.25 0 0 1 3 15.5z"/><circle cx="14" cy="14.6" r=".9" class="fill"/>',
    folder: '<path d="M2.75 5.5c0-.97.78-1.75 1.75-1.75h3.3l1.7 1.75h6c.97 0 1.75.78 1.75 1.75v7.25c0 .97-.78 1.75-1.75 1.75H4.5c-.97 0-1.75-.78-1.75-1.75z"/>',
    copy: '<rect x="7" y="7" width="9.5" height="9.5" rx="1.75"/><path d="M13 7V5.25c0-.97-.78-1.75-1.75-1.75h-6c-.97 0-1.75.78-1.75 1.75v6c0 .97.78 1.75 1.75 1.75H7"/>',
    check: '<path d="M4 10.5l4 4 8-9"/>',
    refresh: '<path d="M16.25 10a6.25 6.25 0 1 1-1.83-4.42M16.5 3.5v3.25h-3.25"/>',
    warn: '<path d="M10 3.25 2.5 16.25h15z"/><path d="M10 8.25v3.5"/><circle cx="10" cy="13.9" r=".9" class="fill"/>',
  };

  function icon(name) {
    const span = document.createElement('span');
    span.className = 'ico-wrap';
    span.setAttribute('aria-hidden', 'true');
    // Fixed markup from the table above, never data.
    span.innerHTML = '<svg class="ico" viewBox="0 0 20 20" focusable="false">' + ICONS[name] + '</svg>';
    return span.firstChild;
  }

  // Redraws replace whole areas; keep the keyboard where it was.
  function keepFocus(redraw) {
    const active = document.activeElement;
    const key = active && active.dataset ? active.dataset.key : '';
    redraw();
    if (key && (!document.activeElement || document.activeElement === document.body)) {
      const again = document.querySelector('[data-key="' + CSS.escape(key) + '"]');
      if (again) again.focus({ preventScroll: true });
    }
  }

  function smooth() {
    return reducedMotion && reducedMotion.matches ? 'auto' : 'smooth';
  }

  // ---- Calls ---------------------------------------------------------------------------------

  async function call(method, path, body) {
    const init = { method, credentials: 'same-origin', cache: 'no-store', headers: {} };
    try {
      const key = window.sessionStorage.getItem('ovc-session');
      if (key) init.headers['X-Orvane-Session'] = key;
    } catch (e) { /* the call goes without it and is refused with a reason */ }
    if (body !== undefined) {
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    let res;
    try {
      res = await fetch(path, init);
    } catch (e) {
      throw new Error(t('error.generic'));
    }
    let data = {};
    try {
      const text = await res.text();
      if (text) data = JSON.parse(text);
    } catch (e) { data = {}; }
    if (data === null || typeof data !== 'object') data = {};
    if (res.status < 200 || res.status > 299) {
      const message = typeof data.customMessage === 'string' && data.customMessage ? srv(data.customMessage) : t('error.generic');
      throw new Error(message);
    }
    return data;
  }

  // ---- Toast ---------------------------------------------------------------------------------

  let toastTimer = 0;
  function toast(text, bad) {
    const el = $('toast');
    clearTimeout(toastTimer);
    el.classList.remove('show');
    el.classList.toggle('bad', !!bad);
    el.textContent = text;
    void el.offsetWidth;
    el.classList.add('show');
    toastTimer = setTimeout(() => el.classList.remove('show'), 3200);
  }

  const fail = (e) => toast((e && e.message) || t('error.generic'), true);

  // ---- Confirmation --------------------------------------------------------------------------

  let askBox = null;
  function ask(title, text, okText, danger) {
    if (!askBox) {
      askBox = h('dialog', { id: 'ask', class: 'ask', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'ask-title', 'aria-describedby': 'ask-text' },
        h('div', { class: 'ask-body' },
          h('h2', { id: 'ask-title', class: 'ask-title' }),
          h('p', { id: 'ask-text', class: 'ask-text' })),
        h('div', { class: 'ask-actions' },
          h('button', { type: 'button', class: 'btn ask-cancel' }),
          h('button', { type: 'button', class: 'btn ask-ok' })));
      document.body.append(askBox);
    }
    const box = askBox;
    const okBtn = box.querySelector('.ask-ok');
    const cancelBtn = box.querySelector('.ask-cancel');
    box.querySelector('.ask-title').textContent = title;
    box.querySelector('.ask-text').textContent = text;
    okBtn.textContent = okText;
    okBtn.className = 'btn ask-ok ' + (danger ? 'btn-danger' : 'btn-accent');
    cancelBtn.textContent = t('cancel');
    const opener = document.activeElement;

    return new Promise((resolve) => {
      let done = false;
      const finish = (yes) => {
        if (done) return;
        done = true;
        okBtn.removeEventListener('click', onOk);
        cancelBtn.removeEventListener('click', onCancel);
        box.removeEventListener('cancel', onEscape);
        box.removeEventListener('mousedown', onBackdrop);
        if (box.open) box.close();
        if (opener && opener.isConnected && typeof opener.focus === 'function') opener.focus({ preventScroll: true });
        resolve(yes);
      };
      const onOk = () => finish(true);
      const onCancel = () => finish(false);
      const onEscape = (e) => { e.preventDefault(); finish(false); };
      // The dialog element itself is only hit on its backdrop: the content covers the box.
      const onBackdrop = (e) => {
        if (e.target !== box) return;
        const r = box.getBoundingClientRect();
        const inside = e.clientX >= r.left && e.clientX <= r.right && e.clientY >= r.top && e.clientY <= r.bottom;
        if (!inside) finish(false);
      };
      okBtn.addEventListener('click', onOk);
      cancelBtn.addEventListener('click', onCancel);
      box.addEventListener('cancel', onEscape);
      box.addEventListener('mousedown', onBackdrop);
      box.showModal();
      okBtn.focus();
    });
  }

  // ---- Connection banner ---------------------------------------------------------------------

  function drawBanner() {
    const banner = $('offline');
    const connection = state ? state.connection : '';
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

  // ---- Loading and drawing -------------------------------------------------------------------

  async function load(justLinked) {
    const before = new Set(state ? state.links.map((l) => l.id) : []);
    const asked = firstState || call('GET', '/admin/state');
    firstState = null;
    const next = await asked;
    next.links = Array.isArray(next.links) ? next.links : [];
    next.roots = Array.isArray(next.roots) ? next.roots : [];
    next.places = Array.isArray(next.places) ? next.places : [];
    state = next;
    if (justLinked) {
      adding = false;
      const fresh = state.links.find((l) => !before.has(l.id));
      if (fresh) {
        view = fresh.id;
        toast(t('linked.toast', { account: whoIn(fresh), workspace: where(fresh) }));
        window.scrollTo({ top: 0, behavior: smooth() });
      }
    }
    draw();
  }

  const openLink = () => (state && view ? state.links.find((l) => l.id === view) || null : null);
  const rootsOf = (link) => state.roots.filter((r) => r.linkId === link.id);

  function draw() {
    if (!state) return;
    drawBanner();

    if (view && !state.links.some((l) => l.id === view)) view = '';
    const link = openLink();
    const links = state.links;

    $('run-state').textContent = t('run.state') + (links.length ? ' · ' + plural('run.accounts', links.length) : '');

    $('back').hidden = !link;
    if (link) {
      $('head-title').textContent = who(link);
      $('head-note').textContent = t('head.note.account', { workspace: where(link) });
    } else {
      $('head-title').textContent = t('head.settings');
      $('head-note').textContent = t(links.length ? 'head.note.linked' : 'head.note.empty');
    }

    keepFocus(() => (link ? drawAccount(link) : drawList()));

    const platform = bridge && typeof bridge.platform === 'function' ? safe(() => bridge.platform(), '') : '';
    const hasStorage = bridge && typeof bridge.hasStorage === 'function' ? safe(() => bridge.hasStorage(), true) : true;
    $('storage-card').hidden = !(platform === 'android' && !hasStorage);

    const update = state.update;
    $('update').hidden = !update;
    if (update) {
      $('update-title').textContent = t('update.title', { version: update.version || '' });
      const get = $('update-get');
      if (/^https?:\/\//i.test(update.url || '')) get.href = update.url;
      else get.removeAttribute('href');
    }

    const codeShown = !link && (links.length === 0 || adding);
    const card = $('code-card');
    card.hidden = !codeShown;
    $('code-title').textContent = t(links.length ? 'code.title.more' : 'code.title.first');
    if (codeShown) drawCode(false);
    else {
      stopCountdown();
      drawnCode = '';
    }

    $('add-row').hidden = !!link || links.length === 0 || adding;
    $('share-card').hidden = !link;
    $('start-card').hidden = !!link;

    if (link) {
      if (!browsing.folders) browse(browsing.path);
      else drawFolders();
    }

    const sw = $('autostart');
    sw.disabled = state.autostart === null || state.autostart === undefined;
    sw.checked = state.autostart === true;

    if (!link) askSizes();

    clearInterval(watch);
    watch = 0;
    if (codeShown) watch = setInterval(watchForLink, 3000);
  }

  function safe(fn, fallback) {
    try { return fn(); } catch (e) { return fallback; }
  }

  async function watchForLink() {
    try {
      const now = await call('GET', '/admin/state');
      const count = Array.isArray(now.links) ? now.links.length : 0;
      if (state && count > state.links.length) await load(true);
    } catch (e) { /* the next tick tries again */ }
  }

  // ---- The list of accounts ------------------------------------------------------------------

  // On the list the name is the card's one focusable control; its click covers the whole card.
  function accountHead(link, openable) {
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
        h('div', { class: 'chips' },
          h('span', { class: 'chip chip-where', text: where(link) }),
          h('span', { class: 'chip chip-ok', text: t('linked.chip') })),
        date ? h('div', { class: 'since', text: t('linked.since', { date }) }) : null),
      h('button', {
        type: 'button',
        class: 'btn btn-small btn-danger-quiet unlink',
        'data-key': 'unlink:' + link.id,
        'data-id': link.id,
        text: t('unlink'),
        onclick: (e) => { e.stopPropagation(); unlink(link); },
      }));
  }

  function summary(link) {
    const roots = rootsOf(link);
    if (!roots.length) return t('summary.none');
    const drives = roots.filter((r) => isDrive(r.path)).length;
    let bytes = 0;
    let known = true;
    for (const r of roots) {
      const s = sizes.get(r.id);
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
    view = id;
    draw();
    window.scrollTo({ top: 0, behavior: 'auto' });
    $('head-title').focus({ preventScroll: true });
  }

  function drawList() {
    const area = $('accounts');
    area.replaceChildren(...state.links.map((link) => {
      const open = () => openAccount(link.id);
      return h('article', {
        class: 'card account',
        'data-id': link.id,
        'aria-label': who(link),
        onclick: open,
      },
      h('div', { class: 'card-label', text: t('linked.title') }),
      accountHead(link, true),
      h('div', { class: 'acct-foot' },
        h('span', { class: 'summary', text: summary(link) }),
        h('span', { class: 'chev', 'aria-hidden': 'true', text: '›' })));
    }));
  }

  function askSizes() {
    for (const root of state.roots) {
      if (sizes.has(root.id)) continue;
      sizes.set(root.id, null);
      call('GET', '/admin/size?id=' + encodeURIComponent(root.id))
        .then((a) => Number(a.bytes) || 0, () => 0)
        .then((bytes) => {
          sizes.set(root.id, bytes);
          if (state && !openLink()) keepFocus(drawList);
        });
    }
  }

  // ---- One account's screen ------------------------------------------------------------------

  function drawAccount(link) {
    const roots = rootsOf(link);
    const list = roots.length
      ? h('div', { class: 'roots' }, roots.map((root) => {
        const drive = isDrive(root.path);
        return h('div', { class: 'root', 'data-id': root.id },
          h('span', { class: 'item-ico' + (drive ? ' drive' : '') }, icon(drive ? 'drive' : 'folder')),
          h('div', { class: 'item-main' },
            h('div', { class: 'item-name', id: 'root-' + root.id, text: root.name || root.path }),
            h('div', { class: 'item-path', text: root.path, title: root.path })),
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

    $('accounts').replaceChildren(
      h('section', { class: 'card account-card', 'data-id': link.id, 'aria-label': who(link) },
        h('div', { class: 'card-label', text: t('linked.title') }),
        accountHead(link, false)),
      h('section', { class: 'card shared-card', 'aria-labelledby': 'shared-title' },
        h('h2', { id: 'shared-title', class: 'card-title', text: t('sharedWith.title') }),
        list,
        h('p', { class: 'fine', text: t('sharedWith.note') })));
  }

  // ---- Folder browser ------------------------------------------------------------------------

  async function browse(path) {
    const seq = ++browseSeq;
    try {
      const answer = await call('GET', '/admin/browse?path=' + encodeURIComponent(path || ''));
      if (seq !== browseSeq) return;
      browsing = {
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
    const platform = bridge && typeof bridge.platform === 'function' ? safe(() => bridge.platform(), '') : '';
    $('pick').hidden = !(top && platform === 'ios');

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
        const open = () => browse(f.path);
        return h('div', { class: 'folder', 'data-path': f.path },
          h('span', { class: 'item-ico' + (top ? ' drive' : '') }, icon(top ? 'drive' : 'folder')),
          h('button', {
            type: 'button',
            class: 'item-main folder-open',
            'data-key': 'folder:' + f.path,
            onclick: open,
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
      await call('POST', '/admin/roots', { path, linkId: link.id });
      toast(t('shareAsk.done', values));
      await load();
    } catch (e) { fail(e); }
  }

  async function removeRoot(link, root) {
    const values = { name: root.name || root.path, account: whoIn(link), workspace: where(link) };
    const yes = await ask(t('remove.title', values), t('remove.text', values), t('remove'), true);
    if (!yes) return;
    try {
      await call('POST', '/admin/roots/remove', { id: root.id });
      sizes.delete(root.id);
      toast(t('remove.done', values));
      await load();
    } catch (e) { fail(e); }
  }

  async function unlink(link) {
    const values = { account: whoIn(link), workspace: where(link) };
    const yes = await ask(t('unlink.title', values), t('unlink.text', values), t('unlink'), true);
    if (!yes) return;
    try {
      await call('POST', '/admin/unlink', { id: link.id });
      view = '';
      toast(t('unlink.done', values));
      await load();
      $('head-title').focus({ preventScroll: true });
    } catch (e) { fail(e); }
  }

  // ---- The link code -------------------------------------------------------------------------

  function stopCountdown() {
    clearInterval(countdown);
    countdown = 0;
  }

  function isMac() {
    const p = (navigator.userAgentData && navigator.userAgentData.platform) || navigator.platform || '';
    return /mac/i.test(p);
  }

  // Draws the code card's body. The same code is not animated again when other things redraw.
  function drawCode(force) {
    const code = String(state.code || '');
    const sig = [code, state.codeExpires, state.links.length > 0, state.keys, state.apiBase].join('\n');
    if (!force && sig === drawnCode && countdown) return;
    const fresh = code !== drawnCode.split('\n')[0];
    drawnCode = sig;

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
      h('div', { class: 'code-row' }, codeEl, copyBtn),
      h('div', { class: 'bar', 'aria-hidden': 'true' }, fillEl),
      h('div', { class: 'code-meta' },
        h('span', { text: t('code.once') }),
        left),
      h('div', { class: 'new-row' },
        h('p', { class: 'new-hint', text: t('code.newHint') }),
        newBtn),
    ];
    if (state.keys === false) {
      parts.push(h('div', { class: 'warn', role: 'note' }, icon('warn'), h('span', { text: t('code.noKeys', { api: state.apiBase || '' }) })));
    }
    if (state.links.length) {
      parts.push(h('div', { class: 'actions' }, h('button', {
        type: 'button',
        class: 'btn cancel-add',
        text: t('cancel'),
        onclick: () => {
          adding = false;
          draw();
          $('add-account').focus();
        },
      })));
    }
    keepFocus(() => $('link-body').replaceChildren(...parts));

    stopCountdown();
    const expires = new Date(state.codeExpires).getTime();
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
      if (expiredCode === code) setTimeout(again, 5000);
      else again();
      expiredCode = code;
    };
    tick();
    if (!isNaN(expires) && expires > Date.now()) countdown = setInterval(tick, 1000);
  }

  async function newCode() {
    try {
      const answer = await call('POST', '/admin/code');
      state.code = answer.code;
      state.codeExpires = answer.codeExpires;
      drawCode(true);
      toast(t('code.newDone'));
    } catch (e) { fail(e); }
  }

  // ---- Language list -------------------------------------------------------------------------

  const locales = Array.isArray(boot.locales) ? boot.locales : [];
  const current = locales.find((l) => l.code === lang) || locales[0] || { native: lang };
  let pop = null;
  let shown = [];
  let active = 0;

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
    const list = h('ul', { id: 'lang-list', class: 'lang-list', role: 'listbox', 'aria-label': t('lang.title') });
    pop = h('div', { id: 'lang-pop', class: 'lang-pop', role: 'dialog', 'aria-labelledby': 'lang-pop-title' },
      h('h2', { id: 'lang-pop-title', class: 'lang-title', text: t('lang.title') }),
      search,
      list,
      h('p', { class: 'lang-none', role: 'status', hidden: true, text: t('lang.none') }));
    search.addEventListener('input', () => filterLangs(0));
    search.addEventListener('keydown', langKeys);
    // Keeps the focus in the search field while the mouse picks a row.
    list.addEventListener('mousedown', (e) => e.preventDefault());
    list.addEventListener('click', (e) => {
      const item = e.target.closest('.lang-item');
      if (item) chooseLang(item.dataset.code);
    });
    $('lang').parentElement.append(pop);
  }

  function filterLangs(start) {
    const q = pop.querySelector('.lang-search').value.trim().toLowerCase();
    shown = locales.filter((l) => !q ||
      String(l.native).toLowerCase().includes(q) ||
      String(l.english).toLowerCase().includes(q) ||
      String(l.code).toLowerCase().includes(q));
    const list = pop.querySelector('.lang-list');
    list.replaceChildren(...shown.map((l, i) => h('li', {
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
    pop.querySelector('.lang-none').hidden = shown.length > 0;
    list.hidden = shown.length === 0;
    highlight(start);
  }

  function highlight(i) {
    const items = pop.querySelectorAll('.lang-item');
    const search = pop.querySelector('.lang-search');
    if (!items.length) {
      search.removeAttribute('aria-activedescendant');
      return;
    }
    active = Math.max(0, Math.min(items.length - 1, i));
    items.forEach((el, n) => {
      el.classList.toggle('active', n === active);
      el.setAttribute('aria-selected', n === active ? 'true' : 'false');
    });
    search.setAttribute('aria-activedescendant', items[active].id);
    items[active].scrollIntoView({ block: 'nearest' });
  }

  function langKeys(e) {
    if (e.key === 'ArrowDown') { e.preventDefault(); highlight(active + 1); }
    else if (e.key === 'ArrowUp') { e.preventDefault(); highlight(active - 1); }
    else if (e.key === 'Home' && e.ctrlKey) { e.preventDefault(); highlight(0); }
    else if (e.key === 'End' && e.ctrlKey) { e.preventDefault(); highlight(shown.length - 1); }
    else if (e.key === 'Enter') {
      e.preventDefault();
      if (shown[active]) chooseLang(shown[active].code);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      closeLangs(true);
    }
  }

  function openLangs() {
    if (!pop) buildPop();
    pop.querySelector('.lang-search').value = '';
    filterLangs(0);
    const at = shown.findIndex((l) => l.code === lang);
    highlight(at < 0 ? 0 : at);
    pop.hidden = false;
    $('lang').setAttribute('aria-expanded', 'true');
    pop.querySelector('.lang-search').focus();
    document.addEventListener('mousedown', outside, true);
    pop.addEventListener('keydown', popKeys);
  }

  function closeLangs(refocus) {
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
    if (pop.contains(e.target) || $('lang').contains(e.target)) return;
    closeLangs(false);
  }

  async function chooseLang(code) {
    try {
      await call('POST', '/admin/lang', { lang: code });
      location.reload();
    } catch (e) { fail(e); }
  }

  // ---- Wiring --------------------------------------------------------------------------------

  setLangLabel();
  $('lang').addEventListener('click', () => (pop && !pop.hidden ? closeLangs(true) : openLangs()));

  $('back').addEventListener('click', () => {
    const from = view;
    view = '';
    draw();
    window.scrollTo({ top: 0, behavior: 'auto' });
    const card = document.querySelector('.account[data-id="' + CSS.escape(from) + '"]');
    (card || $('head-title')).focus({ preventScroll: true });
  });

  $('add-account').addEventListener('click', () => {
    adding = true;
    draw();
    const card = $('code-card');
    card.scrollIntoView({ behavior: smooth(), block: 'center' });
    $('code-title').focus({ preventScroll: true });
  });

  $('up').addEventListener('click', () => browse(browsing.parent || ''));
  $('share').addEventListener('click', () => {
    if (browsing.path) shareNow(browsing.path);
  });

  const askBridge = () => {
    try { if (bridge && typeof bridge.request === 'function') bridge.request(); } catch (e) { /* the app reports for itself */ }
  };
  $('pick').addEventListener('click', askBridge);
  $('storage-allow').addEventListener('click', askBridge);

  $('autostart').addEventListener('change', async (e) => {
    const sw = e.currentTarget;
    const enabled = sw.checked;
    sw.disabled = true;
    try {
      const answer = await call('POST', '/admin/autostart', { enabled });
      if (state) state.autostart = typeof answer.autostart === 'boolean' ? answer.autostart : enabled;
      sw.disabled = false;
      toast(t(enabled ? 'autostart.on' : 'autostart.off'));
    } catch (err) {
      fail(err);
      sw.disabled = false;
      load().catch(() => {});
    }
  });

  setInterval(async () => {
    try {
      const now = await call('GET', '/admin/state');
      if (state) {
        state.online = now.online;
        state.connection = now.connection;
      }
      drawBanner();
    } catch (e) { /* a missed poll changes nothing */ }
  }, 15000);

  window.addEventListener('online', () => {
    drawBanner();
    load().catch(fail);
  });
  window.addEventListener('offline', drawBanner);

  load().catch(fail);
})();
