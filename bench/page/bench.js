'use strict';
// Launcher page timings in Chromium with a 200-game catalog: first paint,
// a full state repaint, and the repaint on each mv-progress event (which
// must update in place, never rebuild the views). Figures are printed only.
const { serveUi, launchBrowser, info, game, installedGame } = require('../../tests/page/harness');

const N = 200;
const RUNS = 5;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => x.toFixed(3) + ' ms';

function fixture() {
  const games = [];
  const local = {};
  for (let i = 0; i < N; i++) {
    const id = 'game-' + i;
    games.push(game(id, {
      name: 'Game ' + i, wordmark: ['Game', String(i)], accent: i % 2 ? '#85bdff' : undefined, icon: 'assets/logo.png', cover: 'assets/dh-cover.jpg',
      channels: [{ id: 'live', name: 'Live', version: '1.0.' + (i % 3), manifest: '/m/' + id, size: 1e9 + i }],
    }));
    if (i % 4 === 0) local[id] = installedGame('1.0.' + (i % 3));
    else if (i % 4 === 1) local[id] = installedGame('0.9.0');
  }
  const news = Array.from({ length: 30 }, (_, i) => ({ game: 'game-' + i, tag: 'Update', date: '2026-11-' + String(1 + (i % 28)).padStart(2, '0'), title: 'News ' + i, image: 'assets/news1.jpg' }));
  const notices = Array.from({ length: 10 }, (_, i) => ({ id: 'n' + i, title: 'Notice ' + i, date: '2026-11-30T10:00:00Z' }));
  const inf = info({ games: local });
  inf.settings.pause_while_playing = false;
  return { inf, catalog: { games, news, notices, slides: [{ title: 'S', image: 'assets/hero.jpg' }] } };
}

function installBridge(cfg) {
  const listeners = {};
  window.__emit = (ev, p) => { for (const fn of listeners[ev] || []) fn(p); };
  window.mvHost = {
    window: {},
    invoke(cmd) {
      if (cmd === 'get_info') return Promise.resolve(cfg.inf);
      if (cmd === 'get_catalog') return Promise.resolve({ catalog: cfg.catalog, offline: false });
      if (cmd === 'self_update_check') return Promise.resolve({ available: false, current: '0.3.5' });
      if (cmd === 'install') return Promise.reject('Already working on this game.');
      return Promise.resolve(null);
    },
    listen(ev, fn) { (listeners[ev] = listeners[ev] || []).push(fn); },
  };
  window.__booted = new Promise((resolve) => {
    new MutationObserver((_, obs) => {
      const app = document.getElementById('app');
      if (app && !app.classList.contains('loading')) { obs.disconnect(); resolve(performance.now()); }
    }).observe(document, { attributes: true, subtree: true, attributeFilter: ['class'] });
  });
}

(async () => {
  const base = await serveUi(5 * 60 * 1000);
  const browser = await launchBrowser();
  const cfg = fixture();
  const boots = [];
  const frames = [];
  const paints = [];
  let full = [];
  let prog = [];
  let progLayout = [];
  let rebuilt = 0;
  try {
    for (let r = 0; r < RUNS; r++) {
      const ctx = await browser.newContext({ viewport: { width: 1280, height: 760 } });
      const page = await ctx.newPage();
      await page.addInitScript(installBridge, cfg);
      await page.goto(base.url);
      boots.push(await page.evaluate(() => window.__booted));
      frames.push(await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame((t) => resolve(t))))));
      paints.push(await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => {
        const fcp = performance.getEntriesByName('first-contentful-paint')[0];
        resolve(fcp ? fcp.startTime : NaN);
      }, 0)))));
      const res = await page.evaluate((n) => {
        // Full repaint of every game's state: a game start and exit each repaint all.
        const t0 = performance.now();
        for (let i = 0; i < 50; i++) { window.__emit('mv-launched', { id: 'none' }); window.__emit('mv-exited', { id: 'none', code: 0 }); }
        const fullMs = (performance.now() - t0) / 100;
        // Progress events: count nodes added to the views while they stream.
        let added = 0;
        const obs = new MutationObserver((ms) => { for (const m of ms) if (m.type === 'childList') added += m.addedNodes.length; });
        for (const id of ['vHome', 'vLibrary', 'sbGames', 'vNews']) obs.observe(document.getElementById(id), { childList: true, subtree: true });
        const EVENTS = 2000;
        const t1 = performance.now();
        for (let i = 0; i < EVENTS; i++) {
          window.__emit('mv-progress', { id: 'game-' + (i % 8), phase: 'downloading', done: i * 1000, total: EVENTS * 1000, speed: 5e6, files: i % 40, files_total: 40 });
        }
        const progMs = (performance.now() - t1) / EVENTS;
        const t2 = performance.now();
        for (let i = 0; i < 200; i++) {
          window.__emit('mv-progress', { id: 'game-' + (i % 8), phase: 'downloading', done: i * 1000, total: 2e6, speed: 5e6, files: i % 40, files_total: 40 });
          void document.body.offsetHeight;
        }
        const layoutMs = (performance.now() - t2) / 200;
        obs.takeRecords().forEach(() => {});
        obs.disconnect();
        return { fullMs, progMs, layoutMs, added, games: document.querySelectorAll('#sbGames .sb-game').length };
      }, N);
      if (res.games !== N) throw new Error('expected ' + N + ' games, saw ' + res.games);
      full.push(res.fullMs);
      prog.push(res.progMs);
      progLayout.push(res.layoutMs);
      rebuilt += res.added;
      await ctx.close();
    }
  } finally {
    await browser.close();
    await base.close();
  }
  console.log(`launcher page, ${N} games, Chromium, median of ${RUNS} runs`);
  console.log(`  boot done, views built (from navigation start):                  ${ms(median(boots))}`);
  console.log(`  first frame with the views drawn (from navigation start):        ${ms(median(frames))}`);
  console.log(`  first contentful paint:                                          ${ms(median(paints))}`);
  console.log(`  full state repaint (all ${N} games, downloads, bell):            ${ms(median(full))}`);
  console.log(`  repaint per mv-progress event (script only):                     ${ms(median(prog))}   (goal < 2 ms)`);
  console.log(`  repaint per mv-progress event with style and layout:             ${ms(median(progLayout))}`);
  console.log(`  nodes added to the views during ${RUNS} x 2200 progress events: ${rebuilt}`);
})().catch((e) => { console.error(e); process.exit(1); });
