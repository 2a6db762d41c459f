// The page's one state: what the service said last and what the owner is looking at. Views read it
// and change it, then ask for a redraw; the entry decides what a redraw draws.
import { getState } from './api.js';
import { t } from './boot.js';
import { smooth } from './dom.js';
import { where, whoIn } from './names.js';
import { toast } from './toast.js';

export const state = {
  // The last answer of /admin/state, its lists always arrays; null until the first arrives.
  service: null,
  // The id of the account whose screen is open, '' for the list.
  view: '',
  // Whether the code card is open for one more account.
  adding: false,
  // Each shared folder's size in bytes by its id: null while it is counted.
  sizes: new Map(),
  // The folder browser's place: '' is the list of drives and places.
  browsing: { path: '', parent: '', folders: null },
};

let redraw = () => {};
export function drawWith(fn) {
  redraw = fn;
}
export const draw = () => redraw();

// Asked for before anything else is set up, so the answer travels while the page prepares.
let first = null;
export function prefetch() {
  first = getState();
}

// Loads the state and redraws. After a link, the new account's screen opens.
export async function load(justLinked) {
  const before = new Set(state.service ? state.service.links.map((l) => l.id) : []);
  const asked = first || getState();
  first = null;
  const next = await asked;
  next.links = Array.isArray(next.links) ? next.links : [];
  next.roots = Array.isArray(next.roots) ? next.roots : [];
  next.places = Array.isArray(next.places) ? next.places : [];
  state.service = next;
  if (justLinked) {
    state.adding = false;
    const fresh = next.links.find((l) => !before.has(l.id));
    if (fresh) {
      state.view = fresh.id;
      toast(t('linked.toast', { account: whoIn(fresh), workspace: where(fresh) }));
      window.scrollTo({ top: 0, behavior: smooth() });
    }
  }
  draw();
}

export function openLink() {
  const s = state.service;
  return s && state.view ? s.links.find((l) => l.id === state.view) || null : null;
}

export const rootsOf = (link) => state.service.roots.filter((r) => r.linkId === link.id);

export function isDrive(path) {
  if (/^[A-Za-z]:\\?$/.test(path) || path === '/') return true;
  const s = state.service;
  return !!(s && Array.isArray(s.places) && s.places.includes(path));
}
