'use strict';
// Test harness for the setup page: a loopback file server for installer/ui,
// headless Chromium through playwright-core, and a fake host bridge that is
// installed before setup.js runs.
const fs = require('node:fs');
const fsp = require('node:fs/promises');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const assert = require('node:assert/strict');

const UI_DIR = path.resolve(__dirname, '../../installer/ui');
// The launcher page's files that the build puts beside the setup page's own.
const LAUNCHER_ASSETS = path.resolve(__dirname, '../../ui/assets');
const SHARED_ASSETS = fs.readFileSync(path.resolve(__dirname, '../../installer/ui-shared-assets.txt'), 'utf8')
  .split('\n').map((l) => l.trim()).filter((l) => l && !l.startsWith('#'));

// Where a page path is read from, as in the built program.
function pageFile(rel) {
  const shared = rel.startsWith('assets/') && SHARED_ASSETS.includes(rel.slice('assets/'.length));
  return shared ? path.join(LAUNCHER_ASSETS, rel.slice('assets/'.length)) : path.join(UI_DIR, rel);
}
const CHROMIUM = process.env.MV_CHROMIUM || '/usr/bin/chromium';

const MIME = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.ttf': 'font/ttf',
  '.woff2': 'font/woff2',
};
// The same policy the program's host serves the page with.
const CSP = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; " +
  "font-src 'self'; base-uri 'none'; form-action 'none'";

function available() {
  try {
    require.resolve('playwright-core');
  } catch (e) {
    return 'playwright-core is not installed (run ./run deps)';
  }
  if (!fs.existsSync(CHROMIUM)) return `no Chromium at ${CHROMIUM}`;
  return null;
}

// Serves installer/ui on 127.0.0.1 at a free port. The server shuts itself
// down after `lifetimeMs` even if a test forgets to stop it.
async function startServer(lifetimeMs = 900000) {
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const rel = path.normalize(decodeURIComponent(url.pathname)).replace(/^([/\\])+/, '') || 'index.html';
    const file = pageFile(rel);
    if (req.method !== 'GET' || rel.startsWith('..') || path.isAbsolute(rel)) {
      res.writeHead(404).end();
      return;
    }
    try {
      const body = await fsp.readFile(file);
      res.writeHead(200, {
        'Content-Type': MIME[path.extname(file)] || 'application/octet-stream',
        'Content-Security-Policy': CSP,
        'Cache-Control': 'no-store',
      });
      res.end(body);
    } catch (e) {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const timer = setTimeout(() => server.close(), lifetimeMs);
  timer.unref();
  server.unref();
  return {
    url: `http://127.0.0.1:${server.address().port}/index.html`,
    stop: () => {
      clearTimeout(timer);
      server.closeAllConnections();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

async function launchBrowser() {
  const { chromium } = require('playwright-core');
  const userData = await fsp.mkdtemp(path.join(os.tmpdir(), 'mv-setup-page-'));
  const context = await chromium.launchPersistentContext(userData, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 860, height: 520 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    // Generous: on two busy cores Chromium alone has taken more than 30 s
    // to start.
    timeout: 180000,
  });
  return {
    context,
    close: async () => {
      await context.close().catch(() => {});
      await fsp.rm(userData, { recursive: true, force: true });
    },
  };
}

// The fake bridge, run in the page before its scripts. `cfg.answers` maps a
// command name to how it answers: {resolve: value}, {reject: value}, or
// 'hold' (the call stays pending until the test settles it through
// window.__fake.settle). Every call is recorded in window.__fake.calls;
// window.__fake.answers may be changed while the page runs.
function fakeBridge(cfg) {
  const answers = cfg.answers || {};
  const pending = [];
  const handlers = {};
  const fake = {
    answers,
    calls: [],
    winCalls: [],
    emit(event, payload) {
      for (const h of handlers[event] || []) h(payload);
    },
    // Settles the oldest pending call of `name`.
    settle(name, ok, value) {
      const i = pending.findIndex((p) => p.name === name);
      if (i < 0) throw new Error('no pending ' + name);
      const [p] = pending.splice(i, 1);
      if (ok) p.resolve(value);
      else p.reject(value);
    },
    pendingNames: () => pending.map((p) => p.name),
    listening: () => Object.keys(handlers),
  };
  window.__fake = fake;
  window.mvHost = {
    invoke(name, args) {
      fake.calls.push({ name, args: JSON.parse(JSON.stringify(args === undefined ? null : args)) });
      const a = answers[name];
      if (a && typeof a === 'object' && 'resolve' in a) return Promise.resolve(a.resolve);
      if (a && typeof a === 'object' && 'reject' in a) return Promise.reject(a.reject);
      return new Promise((resolve, reject) => pending.push({ name, resolve, reject }));
    },
    listen(event, handler) {
      (handlers[event] = handlers[event] || []).push(handler);
      return Promise.resolve(() => {});
    },
    window: {
      minimise() { fake.winCalls.push('minimise'); return Promise.resolve(); },
      close() { fake.winCalls.push('close'); return Promise.resolve(); },
    },
  };
}

// Opens the page in a fresh tab with fake timers at a fixed local time.
// `answers` configures the bridge; `bridge: false` opens it without one.
async function openPage(browser, server, { answers = {}, bridge = true, hash = '', reducedMotion = true } = {}) {
  const page = await browser.context.newPage();
  // Generous: the suite shares the machine with parallel builds and tests.
  page.setDefaultTimeout(120000);
  page.setDefaultNavigationTimeout(120000);
  const errors = [];
  // Page paths served, with their status, in the order they were asked for.
  const served = [];
  page.on('response', (r) => served.push([new URL(r.url()).pathname.slice(1), r.status()]));
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  await page.emulateMedia({ reducedMotion: reducedMotion ? 'reduce' : 'no-preference' });
  // A fixed local time that only moves when a test moves it. The installed
  // clock runs with real time until it is paused, and pausing may only move
  // it forward: start it well before the pause, so that a slow machine has
  // not passed the pause time yet (no page runs meanwhile).
  const pause = new Date(2026, 0, 2, 9, 5, 7);
  await page.clock.install({ time: new Date(pause.getTime() - 24 * 3600 * 1000) });
  await page.clock.pauseAt(pause);
  if (bridge) await page.addInitScript(fakeBridge, { answers });
  await page.goto(server.url + hash);
  return { page, errors, served };
}

// A get_state answer with every field; `over` replaces some of them.
function state(over = {}) {
  return {
    autostart: false,
    default_dir: '/home/player/.local/share/Programs/Morvanta Launcher',
    desktop: false,
    games: [],
    games_root: '/home/player/Morvanta Games',
    installed: null,
    mode: 'install',
    running: false,
    size: 5657088,
    version: '0.3.5',
    ...over,
  };
}


// The browser and server of the running test file.
const shared = { browser: null, server: null };

// A test file's top-level suite: one server and one browser for all its
// tests, skipped with the reason when Chromium or playwright-core is missing.
function suite(name, body) {
  const { describe, before, after } = require('node:test');
  const missing = available();
  describe(name, { skip: missing || false }, () => {
    before(async () => {
      shared.server = await startServer();
      shared.browser = await launchBrowser();
    });
    after(async () => {
      if (shared.browser) await shared.browser.close();
      if (shared.server) await shared.server.stop();
    });
    body();
  });
}

// Opens the page and checks afterwards that nothing went wrong in it (script
// errors, refused resources, policy violations).
async function withPage(opts, body) {
  const { page, errors, served } = await openPage(shared.browser, shared.server, opts);
  try {
    await body(page, { served });
    assert.deepEqual(errors, [], 'page reported errors');
  } finally {
    await page.close();
  }
}

// Everything a player can read on the page, in one snapshot.
function snap(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const t = (id) => $(id).textContent;
    const lines = (id) => [...$(id).childNodes].map((n) => (n.nodeName === 'BR' ? '\n' : n.textContent)).join('');
    const on = [...document.querySelectorAll('.page.on')].map((p) => p.id);
    const chips = ['st1', 'st2', 'st3'].map((id) => {
      const c = $(id);
      return (c.classList.contains('on') ? 'on:' : c.classList.contains('past') ? 'past:' : '') +
        c.querySelector('span').textContent;
    });
    const rows = [...$('log').children].map((li) => ({
      cls: ['run', 'ok', 'skip'].filter((c) => li.classList.contains(c)).join(' '),
      label: li.querySelector('.lbl').textContent,
      code: li.querySelector('.code').textContent,
    }));
    const facts = [...$('dFacts').querySelectorAll('.frow')].map((r) =>
      [r.querySelector('dt').textContent, r.querySelector('dd').textContent, r.querySelector('dd').title]);
    return {
      app: $('app').className,
      on,
      chips,
      wEyebrow: t('wEyebrow'),
      wTitle: t('wTitle'),
      wTitleAccent: $('wTitle').querySelector('span') && $('wTitle').querySelector('span').textContent,
      wLead: t('wLead'),
      btnInstall: t('btnInstallTxt'),
      fDir: $('fDir').title,
      fDirText: t('fDir'),
      fGames: $('fGames').title,
      btnDirDisabled: $('btnDir').disabled,
      btnDirTitle: $('btnDir').getAttribute('title'),
      oDesktop: $('oDesktop').checked,
      oAutostart: $('oAutostart').checked,
      running: !$('wRunning').hidden,
      wMeta: lines('wMeta'),
      frameTxt: t('frameTxt'),
      barTag: t('barTag'),
      sys: t('sysTxt'),
      sysBad: $('sysLine').classList.contains('bad'),
      uEyebrow: t('uEyebrow'),
      uEyebrowShown: $('uEyebrow').innerText,
      rowGames: !$('rowGames').hidden,
      gamesList: t('gamesList'),
      uNote: t('uNote'),
      kEyebrow: t('kEyebrow'),
      kTitle: t('kTitle'),
      rows,
      sidePct: t('sidePct'),
      pPct: t('pPct'),
      pTxt: t('pTxt'),
      fill: $('pFill').style.width,
      arc: Number($('arc').style.strokeDashoffset),
      dEyebrow: t('dEyebrow'),
      dTitle: t('dTitle'),
      dLead: t('dLead'),
      facts,
      dOpts: !$('dOpts').hidden,
      dMeta: lines('dMeta'),
      btnFinish: t('btnFinishTxt'),
      eTitle: t('eTitle'),
      eMsg: t('eMsg'),
      eMsgChildren: $('eMsg').children.length,
      closeDisabled: $('btnClose').disabled,
      clock: t('clock'),
    };
  });
}

const calls = (page, name) =>
  page.evaluate((n) => window.__fake.calls.filter((c) => !n || c.name === n), name);
const emit = (page, payload) => page.evaluate((p) => window.__fake.emit('setup-progress', p), payload);
const settle = (page, name, ok, value) =>
  page.evaluate(([n, o, v]) => window.__fake.settle(n, o, v), [name, ok, value]);

const INSTALLED_DIR = '/home/player/.local/share/Programs/Morvanta Launcher';
const GAME = (id, name, size) => ({ id, name, path: `/home/player/Morvanta Games/${name}`, size });

module.exports = {
  available, startServer, launchBrowser, openPage, state, suite, withPage, snap, calls, emit, settle,
  INSTALLED_DIR, GAME, UI_DIR, LAUNCHER_ASSETS, SHARED_ASSETS,
};
