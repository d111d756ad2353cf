'use strict';
// Shared pieces of the page tests and the page benchmark: a loopback file
// server for ui/, Debian's Chromium through playwright-core, and a fake host
// bridge installed before the page's script runs.
const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('playwright-core');

const UI = path.resolve(__dirname, '../../ui');
const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.png': 'image/png', '.jpg': 'image/jpeg', '.svg': 'image/svg+xml', '.woff2': 'font/woff2', '.json': 'application/json',
};
// The policy our host applies to the page: no inline script, no inline style attributes.
const CSP = "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: http: https:; font-src 'self' http: https:; " +
  "connect-src 'none'; object-src 'none'; frame-src 'none'; worker-src 'none'; base-uri 'none'; form-action 'none'";

// Serves ui/ on 127.0.0.1 at a free port; closes itself once no request has
// come for `idleMs` (a long test file on a busy machine may well run longer
// than that in all, but never waits that long between two pages).
function serveUi(idleMs = 10 * 60 * 1000) {
  let timer = null;
  const server = http.createServer((req, res) => {
    if (timer) timer.refresh();
    const url = new URL(req.url, 'http://127.0.0.1');
    const rel = decodeURIComponent(url.pathname === '/' ? '/index.html' : url.pathname);
    const file = path.resolve(UI, '.' + rel);
    if (!file.startsWith(UI + path.sep)) { res.writeHead(403).end(); return; }
    fs.readFile(file, (err, data) => {
      if (err) { res.writeHead(404).end(); return; }
      res.writeHead(200, { 'content-type': TYPES[path.extname(file)] || 'application/octet-stream', 'content-security-policy': CSP });
      res.end(data);
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      timer = setTimeout(() => server.close(), idleMs);
      timer.unref();
      server.unref();
      resolve({
        url: `http://127.0.0.1:${server.address().port}/index.html`,
        close: () => new Promise((r) => { clearTimeout(timer); server.closeAllConnections(); server.close(() => r()); }),
      });
    });
  });
}

function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.MV_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

// ---------------------------------------------------------------- fixtures
function info(over = {}) {
  return Object.assign({
    version: '0.3.5',
    server: '',
    settings: {
      install_root: '/home/p/Games', limit_mbps: 0, auto_update: true, pause_while_playing: true, on_launch: 'minimise',
      autostart: false, reduce_motion: true, read_notices: [], channels: {}, games: {},
    },
    games: {},
    running: [],
    jobs: [],
  }, over);
}
function game(id, over = {}) {
  return Object.assign({
    id, name: id.toUpperCase(), genre: 'Action', stage: 'Beta',
    channels: [{ id: 'live', name: 'Live', version: '1.0.0', manifest: `/m/${id}.json`, size: 2000000 }],
  }, over);
}
// Two channels of one game, the second a newer test build.
const CHANNELS = [
  { id: 'live', name: 'Live', version: '1.0.0', manifest: '/m/live.json', size: 2000000 },
  { id: 'ptr', name: 'PTR', version: '2.0.0', manifest: '/m/ptr.json', size: 3000000 },
];
// A get_catalog reply: online, the given games and further catalog lists.
const catalogOf = (games, extra = {}) => ({ value: { catalog: { games, ...extra }, offline: false } });
const installedGame = (version = '1.0.0', over = {}) =>
  Object.assign({ path: '/home/p/Games/X', channel: 'live', version, exists: true, args: '', size: 5000000 }, over);

// In-page fake bridge. `replies` maps a command to {value}, {error}, {hold: true}
// (never settles), {defer: true} (waits until the test settles it, see `settle`)
// or {byUrl: {url: reply}} for fetch_json.
function installFake(cfg) {
  const fake = {
    calls: [],
    listeners: {},
    replies: cfg.replies,
    emit(ev, p) { for (const fn of fake.listeners[ev] || []) fn(p); },
    count(cmd) { return fake.calls.filter((c) => c[0] === cmd).length; },
    deferred: [],
    // Settles the oldest deferred call of `cmd` with {value} or {error}; false when none waits.
    settle(cmd, r) {
      const i = fake.deferred.findIndex((d) => d.cmd === cmd);
      if (i < 0) return false;
      const [d] = fake.deferred.splice(i, 1);
      if ('error' in r) d.reject(r.error);
      else d.resolve(JSON.parse(JSON.stringify(r.value === undefined ? null : r.value)));
      return true;
    },
  };
  window.__fake = fake;
  const win = {};
  for (const w of ['minimise', 'close', 'hide', 'show', 'startDragging']) win[w] = () => window.mvHost.invoke('host.' + w);
  window.mvHost = {
    window: win,
    invoke(cmd, args) {
      fake.calls.push([cmd, JSON.parse(JSON.stringify(args === undefined ? null : args))]);
      let r = fake.replies[cmd];
      if (r && r.byUrl) r = r.byUrl[args && args.url] || { error: 'not found' };
      if (!r) return Promise.resolve(null);
      if (r.hold) return new Promise(() => {});
      if (r.defer) return new Promise((resolve, reject) => fake.deferred.push({ cmd, resolve, reject }));
      if ('error' in r) return Promise.reject(r.error);
      return Promise.resolve(JSON.parse(JSON.stringify(r.value)));
    },
    listen(ev, fn) {
      (fake.listeners[ev] = fake.listeners[ev] || []).push(fn);
      return () => {};
    },
  };
}

// Opens the page with a fake bridge (or none: `bridge: false`), fake timers
// fixed at `now`, and an optional time zone; `setup(page)` runs before the page loads.
async function openPage(browser, base, opts = {}) {
  const ctx = await browser.newContext({ viewport: { width: 1280, height: 760 }, timezoneId: opts.timezoneId || 'UTC' });
  const page = await ctx.newPage();
  // Generous: on two busy cores a sanitizer build and other browsers share
  // the machine with this page.
  page.setDefaultTimeout(120000);
  page.setDefaultNavigationTimeout(120000);
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error' && !/Failed to load resource/.test(m.text())) errors.push(m.text()); });
  // Time stands still except when a test moves it (runFor). The fake clock
  // runs from its start until paused, so the start lies well before `now`:
  // a busy machine may take seconds between the two calls.
  const now = (opts.now || new Date('2026-12-01T12:00:00Z')).getTime();
  await page.clock.install({ time: now - 3600 * 1000 });
  await page.clock.pauseAt(now);
  if (opts.bridge !== false) {
    const replies = Object.assign({
      get_info: { value: info() },
      get_catalog: { value: { catalog: { games: [] }, offline: false } },
      self_update_check: { value: { available: false, current: '0.3.5', version: '0.3.5' } },
    }, opts.replies || {});
    await page.addInitScript(installFake, { replies });
  }
  if (opts.setup) await opts.setup(page);
  await page.goto(base.url + (opts.hash || ''));
  await page.clock.runFor(50);
  return { page, ctx, errors };
}

// One browser and one file server per test file.
function useBrowser() {
  const { before, after } = require('node:test');
  const env = {};
  before(async () => {
    env.base = await serveUi();
    env.browser = await launchBrowser();
  });
  after(async () => {
    await env.browser.close();
    await env.base.close();
  });
  return (opts) => openPage(env.browser, env.base, opts);
}

// Page probes shared by the tests.
const text = (page, sel) => page.$eval(sel, (e) => e.textContent);
const calls = (page, cmd) => page.evaluate((c) => window.__fake.calls.filter((x) => x[0] === c).map((x) => x[1]), cmd);
const emit = (page, ev, p) => page.evaluate(([e, x]) => window.__fake.emit(e, x), [ev, p]);
// Settles the oldest deferred call of `cmd` (a {defer: true} reply) and lets the page run on it.
async function settle(page, cmd, r = { value: null }) {
  const ok = await page.evaluate(([c, x]) => window.__fake.settle(c, x), [cmd, r]);
  if (!ok) throw new Error('no deferred ' + cmd + ' call to settle');
  await page.clock.runFor(1);
}
const reply = (page, cmd, r) => page.evaluate(([c, x]) => { window.__fake.replies[c] = x; }, [cmd, r]);
// Toasts as "kind:text" ("" for ok, "info", "bad").
const toasts = (page) => page.$$eval('#toasts .toast',
  (ts) => ts.map((t) => t.querySelector('.ti').className.replace('ti', '').trim() + ':' + t.querySelector('.tm').textContent));

// Screenshots (PNG, base64) decoded by the page itself: each as {w, h, d}
// with d as RGBA bytes; or, given `diff`, only the number of pixels where the
// first and the second differ by more than `diff` (red, green and blue summed).
async function decodeInPage([pngs, diff]) {
  const decoded = await Promise.all(pngs.map(async (b64) => {
    const im = new Image();
    im.src = 'data:image/png;base64,' + b64;
    await im.decode();
    const c = document.createElement('canvas');
    c.width = im.width;
    c.height = im.height;
    const x = c.getContext('2d');
    x.drawImage(im, 0, 0);
    return { w: c.width, h: c.height, d: x.getImageData(0, 0, c.width, c.height).data };
  }));
  if (diff === undefined) return decoded.map((p) => ({ w: p.w, h: p.h, d: [...p.d] }));
  const [p, q] = [decoded[0].d, decoded[1].d];
  let n = 0;
  for (let i = 0; i < p.length; i += 4) if (Math.abs(p[i] - q[i]) + Math.abs(p[i + 1] - q[i + 1]) + Math.abs(p[i + 2] - q[i + 2]) > diff) n++;
  return n;
}

// The pixels of a screenshot of `box`, decoded by the page itself: {w, h, d} with d as RGBA bytes.
async function screenshotPixels(page, box) {
  const png = await page.screenshot({ clip: box });
  return (await page.evaluate(decodeInPage, [[png.toString('base64')]]))[0];
}
// How many pixels of `box` `change()` alters by more than `diff`.
async function pixelsChanged(page, box, change, diff = 60) {
  const before = await page.screenshot({ clip: box });
  await change();
  const after = await page.screenshot({ clip: box });
  return page.evaluate(decodeInPage, [[before.toString('base64'), after.toString('base64')], diff]);
}

module.exports = { serveUi, launchBrowser, openPage, useBrowser, info, game, installedGame, CHANNELS, catalogOf, text, calls, emit, reply, settle, toasts, screenshotPixels, pixelsChanged };
