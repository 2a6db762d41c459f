// Runs in the document head, before the body is parsed, so the first paint already has the
// right palette and script font. It works in both page variants and needs nothing else.
(function () {
  'use strict';
  var root = document.documentElement;
  var KEY = 'ovc-theme';

  // The entry hands over the session's key in the address's fragment, which no request carries:
  // it moves into this tab's storage, kept for this origin alone and across reloads, and leaves
  // the address before anything else runs.
  try {
    var handed = /^#s=([0-9a-f]+)$/.exec(window.location.hash);
    if (handed) {
      window.sessionStorage.setItem('ovc-session', handed[1]);
      window.history.replaceState(null, '', window.location.pathname + window.location.search);
    }
  } catch (e) { /* without storage the owner's calls are refused and say so */ }
  var words = {};
  try {
    var boot = JSON.parse(document.getElementById('boot').textContent);
    words = boot.words || {};
    if (boot.font) root.style.setProperty('--script-font', boot.font);
  } catch (e) { /* a page without a readable boot record keeps the default fonts */ }

  var darkQuery = window.matchMedia ? window.matchMedia('(prefers-color-scheme: dark)') : null;

  function stored() {
    try {
      var v = window.localStorage.getItem(KEY);
      return v === 'dark' || v === 'light' ? v : '';
    } catch (e) {
      return '';
    }
  }

  function apply() {
    var theme = stored() || (darkQuery && darkQuery.matches ? 'dark' : 'light');
    root.setAttribute('data-theme', theme);
    var button = document.getElementById('theme');
    if (button) {
      // The button names what a click gives, not the current state.
      var label = words[theme === 'dark' ? 'theme.light' : 'theme.dark'] || '';
      if (label) {
        button.title = label;
        button.setAttribute('aria-label', label);
      }
    }
    // The host window matches its title bar to the page; elsewhere the channel is absent.
    try {
      var webview = window.chrome && window.chrome.webview;
      if (webview && typeof webview.postMessage === 'function') webview.postMessage('theme:' + theme);
    } catch (e) { /* no host window to tell */ }
  }

  function toggle() {
    var next = root.getAttribute('data-theme') === 'dark' ? 'light' : 'dark';
    try { window.localStorage.setItem(KEY, next); } catch (e) { /* the choice lasts this page only */ }
    root.classList.add('theme-switching');
    apply();
    window.setTimeout(function () { root.classList.remove('theme-switching'); }, 260);
  }

  apply();
  if (darkQuery) {
    if (darkQuery.addEventListener) darkQuery.addEventListener('change', apply);
    else if (darkQuery.addListener) darkQuery.addListener(apply);
  }
  document.addEventListener('DOMContentLoaded', function () {
    apply();
    var button = document.getElementById('theme');
    if (button) button.addEventListener('click', toggle);
  });
})();
