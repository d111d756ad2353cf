'use strict';
// An ordinary press (button down, held a moment, up) on a button that is
// repainted while a download runs is one click: progress arriving during the
// press must not take the node under the pointer away, or the engine sees no
// click at all.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { useBrowser, info, game, installedGame, catalogOf, calls } = require('./harness');

const openPage = useBrowser();

const MB = 1048576;
const PRESSES = 5;
const HOLD_MS = 120;
const EVERY_MS = 30;

// g downloads (its job known from the start, so every button already means
// Pause); h is installed and idle.
const open = (hash) => openPage({
  replies: {
    get_info: { value: info({ games: { h: installedGame('1.0.0', { path: '/home/p/Games/H' }) }, jobs: ['g'] }) },
    get_catalog: catalogOf([game('g', { name: 'G' }), game('h', { name: 'H' })]),
  },
  hash,
});

// Holds the mouse button down on the middle of `sel` for HOLD_MS while g's
// progress arrives every EVERY_MS, each event one percent further.
async function pressDuringProgress(page, sel) {
  const box = await page.locator(sel).boundingBox();
  assert.ok(box, sel + ' is shown');
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.evaluate(([every, mb]) => {
    window.__done = window.__done || 0;
    window.__ticker = setInterval(() => {
      window.__done += 3 * mb;
      window.__fake.emit('mv-progress', { id: 'g', phase: 'downloading', done: window.__done, total: 300 * mb, speed: 2 * mb, files: 1, files_total: 9 });
    }, every);
  }, [EVERY_MS, MB]);
  await page.mouse.down();
  await page.clock.runFor(HOLD_MS);
  await page.mouse.up();
  await page.evaluate(() => clearInterval(window.__ticker));
  await page.clock.runFor(10);
}

const shownView = (page) => page.$eval('#content > .view.active', (e) => e.dataset.view);
const pauses = async (page) => (await calls(page, 'pause')).filter((a) => a.id === 'g').length;
const folders = async (page) => (await calls(page, 'open_folder')).filter((a) => a.id === 'h').length;
const settingsOnGames = (page) => page.evaluate(() => !document.getElementById('settings').hidden &&
  document.querySelector('#settings .set-nav [data-pane="games"]').classList.contains('active'));

// Each case: where the page starts, what to do before each press (not
// pressed under progress), where to press, and whether the press did its one
// thing (`n` presses so far).
const CASES = [
  { name: 'play bar: Pause', hash: '#in:g', at: '#play', done: async (page, n) => (await pauses(page)) === n },
  { name: 'library: Pause', hash: '#in:library', at: '#vLibrary [data-libbtn="g"]', done: async (page, n) => (await pauses(page)) === n },
  {
    name: 'sidebar: the game\'s entry, pressed on its status', hash: '#in:library', at: '#sbGames [data-status="g"]',
    before: (page) => page.click('#topNav [data-view="library"]'),
    done: async (page) => (await shownView(page)) === 'game',
  },
  {
    name: 'home: the game\'s card, pressed on its status', hash: '#in:home', at: '#vHome .gcard[data-go="g"] [data-status="g"]',
    before: (page) => page.click('#topNav [data-view="home"]'),
    done: async (page) => (await shownView(page)) === 'game',
  },
  {
    name: 'downloads popover: the game\'s row, pressed on its line', hash: '#in:library', at: '#dlBody .dl-row[data-go="g"] .dl-line',
    before: async (page) => { await page.click('#topNav [data-view="library"]'); await page.click('#btnDownloads'); },
    done: async (page) => (await shownView(page)) === 'game',
  },
  {
    name: 'game menu: Game settings', hash: '#in:g', at: '#gearMenu [data-open="settings"]',
    before: async (page) => { await page.keyboard.press('Escape'); await page.click('#gear'); },
    done: (page) => settingsOnGames(page),
  },
  {
    name: 'Settings › Games: Show in folder of another game', hash: '#in:g', at: '#setGames [data-sg="h"] .btn.soft >> text="Show in folder"',
    before: async (page) => {
      if (await page.$eval('#settings', (e) => e.hidden)) {
        await page.click('#btnSettings');
        await page.click('#settings .set-nav [data-pane="games"]');
      }
    },
    done: async (page, n) => (await folders(page)) === n,
  },
];

describe('a press while progress arrives is one click', () => {
  for (const c of CASES) {
    it(c.name, async () => {
      const { page, ctx, errors } = await open(c.hash);
      // Into the download, and past the moment the buttons took their meaning.
      await page.evaluate(() => window.__fake.emit('mv-progress', { id: 'g', phase: 'downloading', done: 0, total: 300 * 1048576, speed: 0, files: 0, files_total: 9 }));
      await page.clock.runFor(1000);
      for (let n = 1; n <= PRESSES; n++) {
        if (c.before) await c.before(page);
        await pressDuringProgress(page, c.at);
        assert.ok(await c.done(page, n), `${c.name}: press ${n} of ${PRESSES} did not take`);
      }
      assert.deepEqual(errors, []);
      await ctx.close();
    });
  }
});
