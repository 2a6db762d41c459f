// The app that may host the page (window.OrvaneApp on a phone). In a browser there is none, and a
// host that fails to answer gets the answer a browser would.
const bridge = window.OrvaneApp || null;

function safe(fn, fallback) {
  try { return fn(); } catch (e) { return fallback; }
}

export function platform() {
  return bridge && typeof bridge.platform === 'function' ? safe(() => bridge.platform(), '') : '';
}

export function hasStorage() {
  return bridge && typeof bridge.hasStorage === 'function' ? safe(() => bridge.hasStorage(), true) : true;
}

// Asks the host for access to the phone's storage; the app reports the outcome itself.
export function askStorage() {
  try { if (bridge && typeof bridge.request === 'function') bridge.request(); } catch (e) { /* the app reports for itself */ }
}
