// Runs the real helper and the development backend on loopback ports in throw-away folders, and
// opens the owner's page in Debian's Chromium. Everything here talks to 127.0.0.1 only.
import { spawn, execFile } from 'node:child_process';
import { mkdtemp, mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import { existsSync, readFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { before, after } from 'node:test';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '../..');
const bin = process.env.ORVANE_BIN_DIR ?? path.join(repo, 'build/native');
export const helperBin = path.join(bin, 'orvane-helper');
export const backendBin = path.join(bin, 'orvane-devbackend');
export const shotsDir = process.env.ORVANE_E2E_SHOTS ?? path.join(repo, 'build/e2e-shots');
// The multi-threaded variant: the helper reads its clocks from many threads.
const fakeTimeLib = process.env.ORVANE_FAKETIME_LIB ?? '/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1';

// ---- catalogue texts: the page must show exactly what the catalogue says ----

const catalogues = new Map();
export function words(file) {
  if (!catalogues.has(file)) {
    const en = JSON.parse(readFileSync(path.join(repo, 'src/i18n/locales/en.json'), 'utf8'));
    const own = JSON.parse(readFileSync(path.join(repo, `src/i18n/locales/${file}.json`), 'utf8'));
    catalogues.set(file, { ...en, ...own });
  }
  const w = catalogues.get(file);
  // Right-to-left pages isolate each value they fill in (U+2068 … U+2069), counts aside.
  const rtl = ['ar', 'fa', 'ur'].includes(file);
  const shown = (name, value) => (rtl && name !== 'n' ? '\u2068' + value + '\u2069' : value);
  return (key, values = {}) => {
    if (!(key in w)) throw new Error(`no text ${key} in ${file}`);
    return w[key].replace(/\{(\w+)\}/g, (m, name) => (name in values ? shown(name, String(values[name])) : m));
  };
}
export const en = words('en');

export function escapeRegExp(s) {
  return s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// ---- waiting without a test framework's expect ----

// Polls until check() returns a truthy value and returns it; on time-out the error names what was
// awaited and the last value seen, which is what a failing scenario needs to be read.
export async function eventually(what, check, { timeout = 10_000, interval = 100 } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) {
      const seen = last instanceof Error ? last.message : JSON.stringify(last);
      throw new Error(`timed out waiting for ${what}; last seen: ${seen}`);
    }
    await new Promise((r) => setTimeout(r, interval));
  }
}

// Polls until get() gives `expected`; a time-out names the last value it gave.
export async function eventuallyIs(what, get, expected, options) {
  return eventually(what, async () => {
    const seen = await get();
    if (JSON.stringify(seen) !== JSON.stringify(expected)) throw new Error(JSON.stringify(seen));
    return true;
  }, options);
}

// The visible text of a locator, white space folded, or '' when it is absent or hidden.
export async function shownText(locator) {
  if ((await locator.count()) === 0 || !(await locator.first().isVisible())) return '';
  return (await locator.first().innerText()).replace(/\s+/g, ' ').trim();
}

export async function waitShown(locator, what, timeout) {
  await eventually(what ?? String(locator), async () => (await locator.count()) > 0 && locator.first().isVisible(), { timeout });
}

export async function waitHidden(locator, what, timeout) {
  await eventually(what ?? String(locator), async () => (await locator.count()) === 0 || !(await locator.first().isVisible()), { timeout });
}

// ---- processes ----

const children = new Set();
process.on('exit', () => {
  for (const c of children) c.kill('SIGKILL');
});

// Starts a program and resolves once a line of its standard output matches `ready`.
function startProgram(file, args, { env, cwd, ready, logFile }) {
  return new Promise((resolve, reject) => {
    const child = spawn(file, args, { env: { ...process.env, ...env }, cwd, stdio: ['ignore', 'pipe', 'pipe'] });
    children.add(child);
    let out = '';
    let err = '';
    const exited = new Promise((r) => child.on('exit', (code, signal) => {
      children.delete(child);
      r({ code, signal });
    }));
    const timer = setTimeout(() => fail(new Error(`${path.basename(file)} did not start:\n${out}${err}`)), 15_000);
    function fail(e) {
      clearTimeout(timer);
      child.kill('SIGKILL');
      reject(e);
    }
    child.stdout.setEncoding('utf8');
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (d) => { err += d; });
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(ready);
      if (m && timer) {
        clearTimeout(timer);
        resolve({ child, match: m, exited, logs: () => out + err });
      }
    });
    child.on('error', fail);
    exited.then(({ code, signal }) => fail(new Error(`${path.basename(file)} ended early (${code ?? signal}):\n${out}${err}`)));
    if (logFile) exited.then(() => writeFile(logFile, out + err).catch(() => {}));
  });
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// ---- HTTP to the helper ----

export function request(origin, method, pathname, { headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body);
    const req = http.request(new URL(pathname, origin), {
      method,
      headers: { ...(data !== undefined ? { 'Content-Type': 'application/json' } : {}), ...headers },
    }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { text += d; });
      res.on('end', () => {
        let json;
        try { json = text ? JSON.parse(text) : undefined; } catch { json = undefined; }
        resolve({ status: res.statusCode, headers: res.headers, text, json });
      });
    });
    req.on('error', reject);
    if (data !== undefined) req.write(data);
    req.end();
  });
}

// ---- the development backend ----

export async function startBackend() {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'ovc-e2e-backend-'));
  const key = path.join(dir, 'key.json');
  const { child, match, exited } = await startProgram(backendBin, ['serve', '--port', '0', '--key', key], {
    cwd: dir,
    ready: /development backend on (http:\/\/127\.0\.0\.1:\d+\/api)/,
    logFile: path.join(dir, 'backend.log'),
  });
  const api = match[1];
  const token = async (args) => {
    const { stdout } = await promisify(execFile)(backendBin, ['token', ...args, '--key', key]);
    return stdout.trim();
  };
  return {
    api,
    dir,
    // A link token for the given code, as the backend signs it when someone types the code.
    linkToken: ({ code, sub, ws, name, email, wsName, lsec = 's-' + sub }) => token([
      '--kind', 'link', '--sub', sub, '--ws', ws, '--code', code, '--lsec', lsec,
      ...(name ? ['--name', name] : []), ...(email ? ['--email', email] : []),
      ...(wsName ? ['--ws-name', wsName] : []),
    ]),
    // An access token of the account, as the web application holds one.
    accessToken: ({ sub, ws }) => token(['--kind', 'access', '--sub', sub, '--ws', ws, '--ttl', '900']),
    async stop() {
      child.kill('SIGTERM');
      await exited;
      await rm(dir, { recursive: true, force: true });
    },
  };
}

// ---- the helper ----

// Starts the helper with a settings file of its own. With `movableClock` it runs under libfaketime
// reading its offset from a file on every clock call, the monotonic clock included, because link
// codes expire on the steady clock.
export async function startHelper(backend, { movableClock = false, settings = {}, env = {}, api = backend.api } = {}) {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'ovc-e2e-helper-'));
  const config = path.join(dir, 'config.json');
  const clockFile = path.join(dir, 'clock');
  const port = await freePort();
  await writeFile(config, JSON.stringify({ port, ...settings }));
  const clockEnv = {};
  if (movableClock) {
    if (!existsSync(fakeTimeLib)) throw new Error(`${fakeTimeLib} is missing: tools/deps.sh e2e installs libfaketime`);
    await writeFile(clockFile, '+0\n');
    Object.assign(clockEnv, {
      LD_PRELOAD: fakeTimeLib,
      FAKETIME_TIMESTAMP_FILE: clockFile,
      FAKETIME_NO_CACHE: '1',
      FAKETIME_DONT_FAKE_MONOTONIC: '0',
    });
  }
  // The page and the program follow these when no language is stored.
  const langEnv = { LANGUAGE: '', LC_ALL: 'C.UTF-8', LC_MESSAGES: '', LANG: 'C.UTF-8' };
  // The start-at-sign-in entry goes into the test's own folder, never the user's.
  const xdgEnv = { XDG_CONFIG_HOME: path.join(dir, 'xdg') };
  // With -background the program opens nothing at start. When asked to show the settings it
  // starts the first app-mode browser on PATH: here a stand-in that writes down the address, which
  // the tests then open in their own browser as the owner's would.
  const opened = path.join(dir, 'opened');
  await mkdir(path.join(dir, 'bin'));
  await writeFile(path.join(dir, 'bin', 'chromium'), `#!/bin/sh\nprintf '%s\\n' "$@" >>'${opened}'\n`, { mode: 0o755 });
  const pathEnv = { PATH: `${path.join(dir, 'bin')}:${process.env.PATH}` };
  const started = await startProgram(helperBin, ['-config', config, '-api', api, '-background'], {
    cwd: dir,
    env: { ...langEnv, ...clockEnv, ...xdgEnv, ...pathEnv, ...env },
    ready: /^Orvane Connect \S+ on (http:\/\/127\.0\.0\.1:\d+)\/$/m,
    logFile: path.join(dir, 'helper.log'),
  });
  const origin = started.match[1];
  const { adminSecret: secret } = JSON.parse(await readFile(config, 'utf8'));
  let stopped = false;
  let sessionKey = '';
  let openings = 0;

  const svc = {
    origin,
    secret,
    dir,
    logs: started.logs,
    // The address the program opens when a second copy asks it to show the settings.
    async entry() {
      const res = await request(origin, 'POST', '/admin/show', { headers: { 'X-Admin-Key': secret } });
      if (res.status !== 204) throw new Error(`show: ${res.status} ${res.text}`);
      const want = ++openings;
      const apps = () => (existsSync(opened) ? readFileSync(opened, 'utf8') : '').split('\n').filter((a) => a.startsWith('--app='));
      await eventually('the program to open the settings', () => apps().length >= want);
      return apps()[want - 1].slice('--app='.length);
    },
    // A session of its own for the test's calls, got as a second copy of the program would.
    async session() {
      const res = await request(origin, 'POST', '/admin/entry', { headers: { 'X-Admin-Key': secret } });
      if (res.status !== 200) throw new Error(`entry: ${res.status} ${res.text}`);
      const entered = await request(origin, 'GET', new URL(res.json.url).pathname + new URL(res.json.url).search);
      const key = /^\/#s=([0-9a-f]+)$/.exec(entered.headers.location ?? '')?.[1];
      if (entered.status !== 303 || !key) throw new Error(`enter: ${entered.status} ${entered.headers.location}`);
      const cookie = (entered.headers['set-cookie'] ?? [])[0]?.split(';')[0];
      return { key, cookie };
    },
    // An admin call as the page makes it: the session's key, and the page's own origin on changes.
    async admin(method, pathname, body) {
      if (!sessionKey) sessionKey = (await svc.session()).key;
      const headers = { 'X-Orvane-Session': sessionKey, ...(method === 'GET' ? {} : { Origin: origin }) };
      const res = await request(origin, method, pathname, { headers, body });
      if (res.status >= 300) throw new Error(`${method} ${pathname}: ${res.status} ${res.text}`);
      return res.json;
    },
    state() {
      return svc.admin('GET', '/admin/state');
    },
    // Links an account with the code the helper shows now, as the web application does.
    async link({ name, sub = 'u-' + name.toLowerCase(), ws = 'w1', email, wsName }) {
      const { code, links } = await svc.state();
      const token = await backend.linkToken({ code, sub, ws, name, email, wsName });
      const res = await request(origin, 'POST', '/v1/link', { body: { token } });
      if (res.status !== 200) throw new Error(`linking ${name}: ${res.status} ${res.text}`);
      const after = await svc.state();
      const added = after.links.find((l) => !links.some((o) => o.id === l.id));
      if (!added) throw new Error(`linking ${name} added no link: ${JSON.stringify(after.links)}`);
      // What its tokens name, for calls in the web application's role.
      return { ...added, sub, ws };
    },
    // A file call in the web application's role, for the account that `link` gave.
    async asApp(account, method, pathname, body) {
      const token = await backend.accessToken({ sub: account.sub, ws: account.ws });
      const headers = { Authorization: `Bearer ${token}` };
      return request(origin, method, pathname, { headers, body });
    },
    // Moves the helper's clocks, wall and monotonic, by this many seconds from the real time.
    async setClockOffset(seconds) {
      if (!movableClock) throw new Error('this helper was started without a movable clock');
      await writeFile(clockFile, `${seconds >= 0 ? '+' : ''}${Math.round(seconds)}\n`);
    },
    async stop() {
      if (stopped) return;
      stopped = true;
      const res = await request(origin, 'POST', '/admin/quit', { headers: { 'X-Admin-Key': secret } }).catch((e) => e);
      const timer = setTimeout(() => started.child.kill('SIGKILL'), 10_000);
      const { code, signal } = await started.exited;
      clearTimeout(timer);
      const logs = started.logs();
      await rm(dir, { recursive: true, force: true });
      if (res instanceof Error || res.status !== 204 || code !== 0) {
        throw new Error(`the helper did not stop cleanly (quit: ${res.status ?? res.message}, exit: ${code ?? signal}):\n${logs}`);
      }
    },
  };
  // Linking needs the backend's keys, which the helper fetches right after it starts.
  if (api === backend.api) {
    try {
      await eventually('the helper to hold the backend keys', async () => (await svc.state()).keys);
    } catch (e) {
      started.child.kill('SIGKILL');
      await started.exited;
      await rm(dir, { recursive: true, force: true });
      throw new Error(`${e.message}\n${started.logs()}`);
    }
  }
  return svc;
}

// ---- the browser ----

// Host names resolve to nothing, so whatever the browser might look up on its own stays inside;
// the tests only ever use the literal loopback address.
export function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1'],
  });
}

// A fresh browser context on the owner's page (or, with `admin` false, the page anybody else gets).
// Uncaught script errors and refused scripts or styles are collected: `close()` fails the test when
// there were any, because a page that throws is broken even when the scenario's own checks pass.
// `prepare(context)` runs before the page opens (to route its requests).
export async function openOwnerPage(browser, svc, { colorScheme = 'light', viewport = { width: 900, height: 900 }, clock, admin = true, permissions = [], defer, prepare } = {}) {
  const context = await browser.newContext({ colorScheme, viewport, locale: 'en-GB', reducedMotion: 'reduce', permissions });
  await prepare?.(context);
  const problems = [];
  const session = {
    context,
    problems,
    async close() {
      await context.close();
      if (problems.length) throw new Error(`the page reported problems:\n${problems.join('\n')}`);
    },
  };
  defer?.(() => session.close());
  const page = await context.newPage();
  session.page = page;
  page.on('pageerror', (e) => problems.push(`uncaught: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error' && /Content Security Policy/i.test(m.text())) problems.push(`CSP: ${m.text()}`);
  });
  // `clock`: true installs Playwright's clock at the real time, 'paused' also stops it there, so
  // the page's timers run only when a test moves the clock.
  if (clock) {
    const now = Date.now();
    await page.clock.install({ time: now });
    if (clock === 'paused') await page.clock.pauseAt(now + 1000);
  }
  const res = await page.goto(admin ? await svc.entry() : `${svc.origin}/`);
  if (res?.status() !== 200) throw new Error(`the page answered ${res?.status()}: ${(await res?.text())?.slice(0, 200)}`);
  if (admin) await waitOwnerPage(page);
  return session;
}

// The owner's page has drawn its first state: the status line is filled and the loading text gone.
export async function waitOwnerPage(page) {
  await page.waitForURL((u) => u.pathname === '/');
  await eventually('the owner page to draw the state', () => page.evaluate(() => {
    const accounts = document.getElementById('accounts');
    const code = document.getElementById('code-card');
    return !!accounts && (accounts.children.length > 0 || (!!code && !code.hidden && !!code.querySelector('[aria-label]')));
  }));
}

export async function screenshot(page, name, options = {}) {
  await mkdir(shotsDir, { recursive: true });
  const file = path.join(shotsDir, name + '.png');
  await page.screenshot({ path: file, fullPage: true, animations: 'disabled', ...options });
  return file;
}

// A folder tree for sharing, made under a fresh folder. `layout` maps relative paths to file sizes
// (numbers) or to null for folders.
export async function makeTree(layout) {
  const top = await mkdtemp(path.join(os.tmpdir(), 'ovc-e2e-data-'));
  for (const [rel, size] of Object.entries(layout)) {
    const p = path.join(top, rel);
    if (size === null) {
      await mkdir(p, { recursive: true });
    } else {
      await mkdir(path.dirname(p), { recursive: true });
      await writeFile(p, Buffer.alloc(size, 0x61));
    }
  }
  return { top, remove: () => rm(top, { recursive: true, force: true }) };
}

// Starts what a test file needs once: one backend and one browser. Each test starts its own helper
// and browser context through `scope(t)`, so no scenario sees another's accounts or shares.
export function suite() {
  const env = {
    backend: null,
    browser: null,
    // Undoes what a test started, last first, when the test ends however it ends.
    scope(t) {
      const undo = [];
      t.after(async () => {
        const errors = [];
        for (const fn of undo.reverse()) {
          try { await fn(); } catch (e) { errors.push(e); }
        }
        if (errors.length) throw errors[0];
      });
      const defer = (fn) => undo.push(fn);
      return {
        defer,
        async helper(options) {
          const svc = await startHelper(env.backend, options);
          defer(() => svc.stop());
          return svc;
        },
        page(svc, options) {
          return openOwnerPage(env.browser, svc, { ...options, defer });
        },
        async tree(layout) {
          const tree = await makeTree(layout);
          defer(() => tree.remove());
          return tree;
        },
      };
    },
  };
  before(async () => {
    [env.backend, env.browser] = await Promise.all([startBackend(), launchBrowser()]);
  });
  after(async () => {
    await Promise.allSettled([env.browser?.close(), env.backend?.stop()]);
    // Whatever a failed test left running must not keep this file's process alive.
    for (const c of children) c.kill('SIGKILL');
  });
  return env;
}
