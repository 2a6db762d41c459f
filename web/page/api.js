// Calls to the admin API on this same origin, each carrying the session's key that the entry left
// in this tab's storage.
import { srv, t } from './boot.js';

// Resolves with the answer's JSON object; rejects with a message in the page's language.
export async function call(method, path, body) {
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

export const getState = () => call('GET', '/admin/state');
