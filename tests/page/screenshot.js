'use strict';
// Screenshots of the page for a look by eye: node tests/page/screenshot.js <out dir>
// Preview mode (no bridge) on several views, and a fake bridge mid-download.
const path = require('node:path');
const fs = require('node:fs');
const { serveUi, launchBrowser, openPage, info, game, installedGame } = require('./harness');

(async () => {
  const out = path.resolve(process.argv[2] || 'build/page-shots');
  fs.mkdirSync(out, { recursive: true });
  const base = await serveUi(120000);
  const browser = await launchBrowser();
  try {
    const shots = [['preview-home', ''], ['preview-library', '#in:library!'], ['preview-news', '#in:news!'],
      ['preview-game', '#in:dunehollow!'], ['preview-notes', '#in:dunehollow:notes!']];
    for (const [name, hash] of shots) {
      const { page, ctx } = await openPage(browser, base, { bridge: false, hash });
      await page.clock.runFor(1500);
      await page.screenshot({ path: path.join(out, name + '.png') });
      if (name === 'preview-home') {
        await page.click('#btnBell');
        await page.screenshot({ path: path.join(out, 'preview-bell.png') });
        await page.click('#btnSettings');
        await page.screenshot({ path: path.join(out, 'preview-settings.png') });
      }
      await ctx.close();
    }
    const catalog = { games: [game('alpha', { name: 'Alpha Strike', wordmark: ['Alpha', 'Strike'] }), game('beta'), game('gamma')], notices: [] };
    const { page, ctx } = await openPage(browser, base, {
      replies: {
        get_info: { value: info({ games: { beta: installedGame('0.9.0') }, jobs: [] }) },
        get_catalog: { value: { catalog, offline: false } },
      },
      hash: '#in:alpha!',
    });
    await page.evaluate(() => window.__fake.emit('mv-progress', { id: 'alpha', phase: 'downloading', done: 700000, total: 2000000, speed: 350000, files: 3, files_total: 12 }));
    await page.clock.runFor(500);
    await page.click('#btnDownloads');
    await page.screenshot({ path: path.join(out, 'bridge-downloading.png') });
    await page.evaluate(() => window.__fake.replies.self_update_check = { value: { available: true, current: '0.3.5', version: '0.3.6' } });
    await page.evaluate(() => window.__fake.replies.self_update_download = { error: 'launcher update failed: disk full' });
    await page.click('#btnSettings');
    await page.click('#settings [data-pane="about"]');
    await page.click('#btnSelfCheck');
    await page.clock.runFor(300);
    await page.screenshot({ path: path.join(out, 'bridge-lock-failed.png') });
    await ctx.close();

    // Offline with the cached catalog, and a game whose job failed with a long error.
    const offline = await openPage(browser, base, {
      replies: { get_info: { value: info({ games: { beta: installedGame('1.0.0') } }) }, get_catalog: { value: { catalog, offline: true } } },
      hash: '#in:beta!',
    });
    await offline.page.clock.runFor(500);
    await offline.page.screenshot({ path: path.join(out, 'bridge-offline-game.png') });
    await offline.page.evaluate(() => window.__fake.emit('mv-done', { id: 'alpha', ok: false, cancelled: false,
      error: 'Network Error: the server closed the connection while sending data/paks/world.pak after 30 s (connection reset by peer)' }));
    await offline.page.click('#sbGames [data-go="alpha"]');
    await offline.page.clock.runFor(7000);
    await offline.page.screenshot({ path: path.join(out, 'bridge-offline-failed-job.png') });
    await offline.ctx.close();
    console.log('screenshots in', out);
  } finally {
    await browser.close();
    await base.close();
  }
})().catch((e) => { console.error(e); process.exit(1); });
