'use strict';
// Game states, install arguments and progress painting.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { useBrowser, info, game, installedGame, CHANNELS, catalogOf, text, calls, emit, reply, toasts } = require('./harness');

const openPage = useBrowser();


// What one game shows everywhere: sidebar status, library button, play button, bar title.
async function shown(page) {
  return page.evaluate(() => {
    const s = document.querySelector('#sbGames [data-status]');
    const lib = document.querySelector('#vLibrary [data-libbtn]');
    const play = document.getElementById('play');
    return {
      status: s.textContent, cls: s.className, lib: lib.textContent, libOff: lib.disabled,
      play: play.textContent, playCls: play.className, playOff: play.disabled,
      title: document.getElementById('gsTitle').textContent,
    };
  });
}

// A game whose uninstall was cut short: the core still has it on record, being removed.
const REMOVING = installedGame('', { path: '/home/p/Games/G', exists: false, size: 0, removing: true, kept: 5 * 1048576 });

describe('state table', () => {
  const DL = { id: 'g', phase: 'downloading', done: 50, total: 100, speed: 0, files: 0, files_total: 2 };
  const cases = [
    { name: 'not installed', info: {}, want: { status: 'Not installed', cls: '', lib: 'Install', libOff: false, play: 'Install', playCls: 'play', playOff: false, title: 'Ready to install · v1.0.0' } },
    { name: 'no channels', channels: [], want: { status: 'Coming soon', cls: '', lib: 'View', libOff: true, play: 'Coming soon', playOff: true, title: 'Not available yet' } },
    { name: 'installed, current', info: { games: { g: installedGame('1.0.0') } }, want: { status: 'v1.0.0', cls: '', lib: 'Play', play: 'Play', playOff: false, title: 'Ready to play' } },
    { name: 'installed without channels', channels: [], info: { games: { g: installedGame('0.1.0') } }, want: { status: 'v0.1.0', lib: 'Play', title: 'Ready to play' } },
    { name: 'not fully installed', info: { games: { g: installedGame('1.0.0', { exists: false }) } }, want: { status: 'Not installed', lib: 'Install' } },
    { name: 'older version', held: true, info: { games: { g: installedGame('0.9.0') } }, want: { status: 'Update required', cls: 'st-update', lib: 'Update', play: 'Update', title: 'Update required · v1.0.0' } },
    { name: 'newer version', held: true, info: { games: { g: installedGame('1.0.1') } }, want: { status: 'Update required', lib: 'Update' } },
    { name: 'another channel chosen', held: true, info: { games: { g: installedGame('1.0.0') }, settings: { channels: { g: 'ptr' } } }, want: { status: 'Update required', title: 'Switch to PTR · v2.0.0' } },
    { name: 'offline', offline: true, info: { games: { g: installedGame('0.9.0') } }, want: { status: 'Offline', cls: 'st-bad', lib: 'Offline', libOff: true, play: 'Offline', playOff: true, title: 'Offline' } },
    { name: 'running', info: { games: { g: installedGame('1.0.0') }, running: ['g'] }, want: { status: 'Playing now', cls: 'st-run', lib: 'Running', libOff: true, play: 'Running', playCls: 'play running', playOff: true, title: 'Playing G' } },
    { name: 'running beats offline', offline: true, info: { games: { g: installedGame('1.0.0') }, running: ['g'] }, want: { status: 'Playing now' } },
    { name: 'job known at boot', info: { jobs: ['g'] }, want: { status: 'Checking…', cls: 'st-update', lib: 'Pause', play: 'Pause', playCls: 'play secondary', title: 'Checking for changes' } },
    { name: 'downloading', events: [['mv-progress', DL]], want: { status: 'Downloading · 50%', cls: 'st-update', lib: 'Pause', title: 'Downloading v1.0.0' } },
    { name: 'verifying', events: [['mv-progress', { ...DL, phase: 'verifying' }]], want: { status: 'Verifying…', lib: 'Pause', title: 'Checking installed files' } },
    { name: 'paused', events: [['mv-progress', DL], ['mv-done', { id: 'g', ok: false, cancelled: true, error: 'cancelled' }]], want: { status: 'Paused', cls: '', lib: 'Resume', play: 'Resume', playCls: 'play secondary', title: 'Paused' } },
    { name: 'an uninstall cut short', info: { games: { g: REMOVING } }, want: { status: 'Not fully removed', cls: 'st-bad', lib: 'Uninstall', libOff: false, play: 'Uninstall', playCls: 'play danger', playOff: false, title: 'Uninstall not finished' } },
    { name: 'an uninstall cut short, the game without channels now', channels: [], info: { games: { g: REMOVING } }, want: { status: 'Not fully removed', lib: 'Uninstall', play: 'Uninstall', playOff: false, title: 'Uninstall not finished' } },
    { name: 'failed', events: [['mv-progress', DL], ['mv-done', { id: 'g', ok: false, cancelled: false, error: 'disk full' }]], want: { status: 'Download failed', cls: 'st-bad', lib: 'Resume', title: 'Download stopped' } },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const inf = info(c.info || {});
      if (c.info && c.info.settings) inf.settings = { ...info().settings, ...c.info.settings };
      const { page, ctx } = await openPage({
        replies: {
          get_info: { value: inf },
          get_catalog: { value: { catalog: { games: [game('g', { name: 'G', channels: c.channels || CHANNELS })] }, offline: !!c.offline } },
          // An update state shows only until the automatic update starts; refuse it to look at it.
          install: c.held ? { error: 'Already working on this game.' } : { value: null },
        },
        hash: '#in:g',
      });
      for (const [ev, p] of c.events || []) await emit(page, ev, p);
      const got = await shown(page);
      for (const k of Object.keys(c.want)) assert.equal(got[k], c.want[k], `${c.name}: ${k}`);
      await ctx.close();
    });
  }
});

describe('install arguments', () => {
  const cases = [
    { name: 'first install uses the folder name and the default channel', g: { folder: 'Alpha Dir', default_channel: 'ptr' }, click: '#play',
      want: { id: 'g', folder: 'Alpha Dir', channel: 'ptr', manifest: '/m/ptr.json', force: false }, toast: 'info:Installing G into /home/p/Games' },
    { name: 'without a folder the name is sent', g: {}, click: '#vLibrary [data-libbtn]', hash: '#in:library',
      want: { id: 'g', folder: 'G', channel: 'live', manifest: '/m/live.json', force: false } },
    { name: 'the player\'s channel wins over the installed one', g: {}, info: { games: { g: installedGame('2.0.0', { channel: 'ptr' }) }, channels: { g: 'live' } },
      want: { id: 'g', folder: 'G', channel: 'live', manifest: '/m/live.json', force: false } },
    { name: 'the installed channel wins over the default', g: { default_channel: 'live' }, info: { games: { g: installedGame('1.5.0', { channel: 'ptr' }) } },
      want: { id: 'g', folder: 'G', channel: 'ptr', manifest: '/m/ptr.json', force: false } },
    { name: 'an unknown channel id falls back to the first', g: { default_channel: 'gone' }, click: '#play',
      want: { id: 'g', folder: 'G', channel: 'live', manifest: '/m/live.json', force: false } },
    { name: 'repair forces a full check', g: {}, info: { games: { g: installedGame('1.0.0') } }, repair: true,
      want: { id: 'g', folder: 'G', channel: 'live', manifest: '/m/live.json', force: true } },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const inf = info(c.info ? { games: c.info.games } : {});
      if (c.info && c.info.channels) inf.settings.channels = c.info.channels;
      const { page, ctx } = await openPage({
        replies: { get_info: { value: inf }, get_catalog: catalogOf([game('g', { name: 'G', channels: CHANNELS, ...c.g })]) },
        hash: c.hash || '#in:g',
      });
      if (c.click) await page.click(c.click);
      if (c.repair) {
        await page.click('#gear');
        await page.click('#gearMenu [data-gact="repair"]');
      }
      await page.clock.runFor(10);
      assert.deepEqual(await calls(page, 'install'), [c.want]);
      if (c.toast) assert.deepEqual(await toasts(page), [c.toast]);
      await ctx.close();
    });
  }

  // The folder a first install will use, by the same rule as the install job:
  // letters, digits, space, "-", "_" and "." kept; a name that is then empty,
  // all spaces, "." or ".." falls back to the id cleaned the same way.
  it('"Installs to" names exactly the folder the install job will use', async () => {
    const NONE = 'This game has no usable folder name.';
    const cases = [
      // [games folder, catalog fields, shown]
      [null, { id: 'a', folder: 'Iron Vale: Origins!' }, '/home/p/Games/Iron Vale Origins'],
      [null, { id: 'b', folder: '  Spaced  ' }, '/home/p/Games/  Spaced  '],
      [null, { id: 'c', folder: 'Åsgård № 2 – Ωmega' }, '/home/p/Games/Åsgård  2  Ωmega'],
      [null, { id: 'd', folder: 'a/../b' }, '/home/p/Games/a..b'],
      [null, { id: 'e', folder: 'x²½ 3' }, '/home/p/Games/x²½ 3'],
      [null, { id: 'f', folder: 'My: Game/<1>' }, '/home/p/Games/My Game1'],
      [null, { id: 'g', name: 'Ünïcode Ωmega' }, '/home/p/Games/Ünïcode Ωmega'],
      [null, { id: 'iron-vale', folder: '!!!' }, '/home/p/Games/iron-vale'],
      [null, { id: 'iron_vale', folder: '   ' }, '/home/p/Games/iron_vale'],
      [null, { id: 'iron.vale', folder: '.' }, '/home/p/Games/iron.vale'],
      [null, { id: 'iron vale', folder: '..' }, '/home/p/Games/iron vale'],
      [null, { id: 'iron-vale-2', name: '???' }, '/home/p/Games/iron-vale-2'],
      [null, { id: 'iron/vale', folder: '../' }, '/home/p/Games/ironvale'],
      [null, { id: '..', name: '..' }, NONE],
      [null, { id: '?', folder: '???' }, NONE],
      [null, { id: 'kept' }, '/srv/games/Kept'], // installed before, files gone: the recorded folder
      ['/srv/games/', { id: 'h', folder: 'Kept' }, '/srv/games/Kept'],
      ['', { id: 'h', folder: 'Kept' }, 'Kept'],
    ];
    const got = [];
    for (const root of [null, '/srv/games/', '']) {
      const mine = cases.filter((c) => c[0] === root);
      const inf = info({ games: { kept: installedGame('1.0.0', { path: '/srv/games/Kept', exists: false }) } });
      if (root !== null) inf.settings.install_root = root;
      const { page, ctx } = await openPage({
        replies: { get_info: { value: inf }, get_catalog: catalogOf(mine.map(([, g]) => game(g.id, { channels: CHANNELS, ...g }))) },
      });
      for (const [, g] of mine) {
        await page.click(`#sbGames [data-go="${g.id.replace(/["\\]/g, '\\$&')}"]`);
        got.push(await text(page, '#gsSub'));
      }
      await ctx.close();
    }
    assert.deepEqual(got, cases.map((c) => (c[2] === NONE ? NONE : 'Installs to ' + c[2])));
  });
});

describe('progress painting', () => {
  const P = (o) => ({ id: 'g', phase: 'downloading', done: 0, total: 0, speed: 0, files: 0, files_total: 0, ...o });
  const cases = [
    [P({ done: 512000, total: 1024000, speed: 102400, files: 2, files_total: 10 }),
      { title: 'Downloading v1.0.0', right: '500 KB of 1 MB', sub: '100 KB/s · 0:05 left · file 3 of 10', pct: '50%', bar: '', width: '50%', ring: '50.25' }],
    [P({ done: 1, total: 3, speed: 1, files: 0, files_total: 1 }), { sub: 'Connecting…', pct: '33%', width: '33%' }],
    [P({ done: 0, total: 0, speed: 50 }), { pct: '0%', width: '0%', ring: '100.5' }],
    [P({ done: 0, total: 7322000, speed: 1000, files: 4, files_total: 4 }), { sub: '1 KB/s · 2h 02m left · file 4 of 4' }],
    [P({ done: 2e9, total: 3e9, speed: 2e6 }), { right: '1.86 GB of 2.79 GB', sub: '2 MB/s · 8:20 left · file 0 of 0' }],
    [P({ phase: 'checking' }), { title: 'Checking for changes', right: '', sub: 'Reading the build manifest', pct: '', bar: 'indet' }],
    [P({ phase: 'verifying', done: 30, total: 100, files: 3, files_total: 8 }), { title: 'Checking installed files', sub: 'File 3 of 8', pct: '30%', width: '30%' }],
    [P({ id: 'other', done: 5, total: 10 }), { title: 'Paused', ring: '100.5' }],
  ];
  it('paints the bar, the texts and the ring for each progress event', async () => {
    const { page, ctx } = await openPage({
      replies: { get_catalog: catalogOf([game('g', { channels: CHANNELS })]) },
      hash: '#in:g',
    });
    for (const [p, want] of cases) {
      await emit(page, 'mv-progress', p);
      const got = await page.evaluate(() => ({
        title: document.getElementById('gsTitle').textContent, right: document.getElementById('gsRight').textContent,
        sub: document.getElementById('gsSub').textContent, pct: document.getElementById('gsPct').textContent,
        bar: document.getElementById('gsBar').className, width: document.getElementById('gsBar').style.width,
        ring: document.getElementById('dlRing').style.strokeDashoffset,
      }));
      for (const k of Object.keys(want)) assert.equal(got[k], want[k], `${JSON.stringify(p)}: ${k}`);
      if (p.id === 'g') await emit(page, 'mv-done', { id: 'g', ok: false, cancelled: true, error: 'cancelled' });
    }
    await ctx.close();
  });

  it('writes byte sizes with decimal thresholds and binary divisors', async () => {
    // A build smaller than a kilobyte is never read as 0 KB.
    const sizes = [[999999, '977 KB'], [1000000, '1 MB'], [999999999, '954 MB'], [1000000000, '0.93 GB'], [1535123456, '1.43 GB'], [0, '0 KB'],
      [205, '205 B'], [1, '1 B'], [999, '999 B'], [999.6, '1 KB'], [1000, '1 KB']];
    const games = sizes.map(([size], i) => game('g' + i, { channels: [{ id: 'live', version: '1', manifest: '/m', size }] }));
    games.push(game('nosize', { channels: [{ id: 'live', version: '1', manifest: '/m' }] }));
    const { page, ctx } = await openPage({ replies: { get_catalog: { value: { catalog: { games }, offline: false } } } });
    const got = await page.$$eval('#vLibrary [data-libsize]', (els) => els.map((e) => e.textContent));
    assert.deepEqual(got, [...sizes.map(([, t]) => t + ' download'), '0 KB download']);
    await ctx.close();
  });

  it('lists downloads and updates in the popover, and rebuilds no view on progress', async () => {
    const { page, ctx } = await openPage({
      replies: {
        get_info: { value: info({ games: { b: installedGame('0.9.0') } }) },
        get_catalog: catalogOf([game('a', { name: 'A' }), game('b', { name: 'B' }), game('c', { name: 'C' })]),
        install: { hold: true },
      },
    });
    await page.evaluate(() => { window.__keep = document.querySelector('#vHome .gcard'); });
    await emit(page, 'mv-progress', { id: 'a', phase: 'downloading', done: 25, total: 100, speed: 0, files: 0, files_total: 1 });
    await emit(page, 'mv-progress', { id: 'b', phase: 'downloading', done: 25, total: 100, speed: 0, files: 0, files_total: 1 });
    const rows = () => page.$$eval('#dlBody .dl-row', (rs) => rs.map((r) => r.dataset.go + ':' + r.querySelector('.dl-line').textContent + ':' + r.querySelector('i').style.width));
    assert.deepEqual(await rows(), ['a:Downloading · 25%:25%', 'b:Downloading · 25%:25%']);
    assert.equal(await page.$eval('#dlRing', (e) => e.style.strokeDashoffset), '75.375');
    assert.ok(await page.$eval('#btnDownloads', (e) => e.classList.contains('downloading')));
    await emit(page, 'mv-done', { id: 'a', ok: false, cancelled: false, error: 'boom' });
    await emit(page, 'mv-done', { id: 'b', ok: false, cancelled: true, error: 'cancelled' });
    assert.deepEqual(await rows(), ['a:Stopped:0%', 'b:Paused:0%']);
    assert.equal(await page.$eval('#btnDownloads', (e) => e.classList.contains('downloading')), false);
    assert.ok(await page.evaluate(() => window.__keep.isConnected), 'the home view was rebuilt by a repaint');
    await page.click('#btnDownloads');
    await page.click('#dlBody .dl-row[data-go="b"]');
    assert.equal(await page.$eval('#content > .view.active', (e) => e.dataset.view), 'game');
    await ctx.close();
  });

  it('updates the rows\' names and icons from a later catalog', async () => {
    const { page, ctx } = await openPage({
      replies: { get_catalog: catalogOf([game('a', { name: 'Alpha', icon: 'assets/icons/icon-16.png' }), game('b', { name: 'Beta' })]), install: { hold: true } },
    });
    const rows = () => page.$$eval('#dlBody .dl-row', (rs) => rs.map((r) => {
      const pic = r.querySelector('.dl-ico');
      return [r.dataset.go, r.querySelector('b').textContent, pic.src ? new URL(pic.src).pathname : pic.className];
    }));
    for (const id of ['a', 'b']) await emit(page, 'mv-progress', { id, phase: 'downloading', done: 1, total: 4, speed: 0, files: 0, files_total: 1 });
    assert.deepEqual(await rows(), [['a', 'Alpha', '/assets/icons/icon-16.png'], ['b', 'Beta', 'dl-ico no-img']]);
    await page.evaluate(() => {
      window.__fake.replies.get_catalog.value.catalog.games = [
        { id: 'a', name: 'Alpha Prime', icon: 'assets/icons/icon-32.png', channels: [{ id: 'live', version: '1.0.0', manifest: '/m' }] },
        { id: 'b', name: 'Beta', icon: 'assets/icons/icon-64.png', channels: [{ id: 'live', version: '1.0.0', manifest: '/m' }] },
      ];
    });
    await page.clock.runFor(600000);
    assert.deepEqual(await rows(), [['a', 'Alpha Prime', '/assets/icons/icon-32.png'], ['b', 'Beta', '/assets/icons/icon-64.png']]);
    await ctx.close();
  });
});

// A first install cut short leaves the game's folder on record and no
// version: the page says what is kept there, offers Resume, and lets the
// player look at the folder or remove it.
const MB = 1048576;
const G = game('g', { name: 'G', channels: [{ id: 'live', name: 'Live', version: '3.2.1', manifest: '/m/g.json', size: 800 * MB }] });
const started = (over = {}) => ({ path: '/home/p/Games/G', channel: 'live', version: '', exists: false, args: '', size: 0, kept: 376 * MB, ...over });
const gear = (page) => page.$$eval('#gearMenu [data-gact]', (b) => Object.fromEntries(b.map((x) => [x.dataset.gact, x.disabled])));
const pane = (page) => page.$$eval('#setGames [data-sg] button', (b) => Object.fromEntries(b.map((x) => [x.textContent, x.disabled])));
// Which of g's tools are disabled, in the game menu and in Settings › Games.
async function tools(page) {
  const menu = await gear(page);
  await page.click('#btnSettings');
  await page.click('#settings .set-nav [data-pane="games"]');
  const settings = await pane(page);
  await page.click('#settings [data-close]');
  return { menu, settings };
}

describe('an install that never finished', () => {
  it('after a restart: paused with what is kept, Resume, and Uninstall in the menu and in Settings', async () => {
    const { page, ctx } = await openPage({ replies: { get_info: { value: info({ games: { g: started() } }) }, get_catalog: catalogOf([G]) }, hash: '#in:g' });
    assert.equal(await text(page, '#sbGames [data-status]'), 'Paused');
    assert.equal(await text(page, '#vLibrary [data-libbtn]'), 'Resume');
    assert.equal(await text(page, '#play'), 'Resume');
    assert.equal(await text(page, '#gsTitle'), 'Paused');
    assert.equal(await text(page, '#gsRight'), '376 MB of 800 MB kept');
    assert.equal(await page.$eval('#gsBar', (e) => e.style.width), '47%');
    assert.deepEqual(await tools(page), {
      menu: { repair: true, folder: false, uninstall: false }, settings: { 'Show in folder': false, 'Scan and repair': true, Uninstall: false },
    });
    // Resume is the main action, a plain install that keeps what is there.
    await page.click('#play');
    await page.clock.runFor(10);
    assert.deepEqual(await calls(page, 'install'), [{ id: 'g', folder: 'G', channel: 'live', manifest: '/m/g.json', force: false }]);
    await emit(page, 'mv-done', { id: 'g', ok: false, cancelled: true, error: 'cancelled', kept: 400 * MB, total: 800 * MB });
    assert.equal(await text(page, '#gsRight'), '400 MB of 800 MB kept');
    // Uninstall removes it: the game is not installed any more.
    await page.clock.runFor(1000);
    await page.click('#gear');
    await page.click('#gearMenu [data-gact="uninstall"]');
    await reply(page, 'get_info', { value: info() });
    await page.click('#cfYes');
    await page.clock.runFor(10);
    assert.deepEqual(await calls(page, 'uninstall'), [{ id: 'g' }]);
    assert.equal(await text(page, '#gsTitle'), 'Ready to install · v3.2.1');
    assert.equal(await text(page, '#gsRight'), '800 MB');
    await ctx.close();
  });

  it('a first install paused in this session can be removed too', async () => {
    const { page, ctx } = await openPage({ replies: { get_catalog: catalogOf([G]) }, hash: '#in:g' });
    await page.click('#play');
    await page.clock.runFor(10);
    await emit(page, 'mv-progress', { id: 'g', phase: 'downloading', done: 100 * MB, total: 800 * MB, speed: 0, files: 3, files_total: 40 });
    assert.deepEqual(await gear(page), { repair: true, folder: true, uninstall: true }, 'nothing while the job runs');
    await reply(page, 'get_info', { value: info({ games: { g: started({ kept: 120 * MB }) } }) });
    await emit(page, 'mv-done', { id: 'g', ok: false, cancelled: true, error: 'cancelled', kept: 120 * MB, total: 800 * MB });
    await page.clock.runFor(10);
    assert.equal(await text(page, '#gsTitle'), 'Paused');
    assert.equal(await text(page, '#gsRight'), '120 MB of 800 MB kept');
    assert.deepEqual(await gear(page), { repair: true, folder: false, uninstall: false });
    await ctx.close();
  });

  // The program measures the figure in the background: the page asks again
  // until it comes, and no more after that.
  it('a record without the measure still reads as paused, with nothing claimed until the figure comes', async () => {
    const { page, ctx } = await openPage({ replies: { get_info: { value: info({ games: { g: started({ kept: undefined }) } }) }, get_catalog: catalogOf([G]) }, hash: '#in:g' });
    assert.equal(await text(page, '#gsTitle'), 'Paused');
    assert.equal(await text(page, '#gsRight'), '');
    const asked = (await calls(page, 'get_info')).length;
    await page.clock.runFor(1000);
    assert.equal((await calls(page, 'get_info')).length, asked + 1);
    assert.equal(await text(page, '#gsRight'), '');
    await reply(page, 'get_info', { value: info({ games: { g: started() } }) });
    await page.clock.runFor(1000);
    assert.equal(await text(page, '#gsRight'), '376 MB of 800 MB kept');
    await page.clock.runFor(5000);
    assert.equal((await calls(page, 'get_info')).length, asked + 2, 'the figure came: no more asking');
    await ctx.close();
  });

  // What is left of a game being removed is measured the same way.
  it('a game being removed asks again until what is left comes', async () => {
    const { page, ctx } = await openPage({ replies: { get_info: { value: info({ games: { g: started({ kept: undefined, removing: true }) } }) }, get_catalog: catalogOf([G]) }, hash: '#in:g' });
    assert.equal(await text(page, '#gsTitle'), 'Uninstall not finished');
    assert.equal(await text(page, '#gsRight'), '');
    const asked = (await calls(page, 'get_info')).length;
    await page.clock.runFor(1000);
    assert.equal((await calls(page, 'get_info')).length, asked + 1);
    await reply(page, 'get_info', { value: info({ games: { g: started({ kept: 5 * MB, removing: true }) } }) });
    await page.clock.runFor(1000);
    assert.equal(await text(page, '#gsRight'), '5 MB left');
    await page.clock.runFor(5000);
    assert.equal((await calls(page, 'get_info')).length, asked + 2, 'the figure came: no more asking');
    await ctx.close();
  });
});

// An uninstall cut short leaves the game on record as being removed (and
// without a version, as a first install cut short): the page says the
// removal did not finish and offers only to finish it.
describe('an uninstall cut short', () => {
  const removing = started({ removing: true, kept: 5 * MB });
  // What the page shows for g, with its game page open.
  const shownAll = (page) => page.evaluate(() => {
    const t = (sel) => document.querySelector(sel).textContent;
    return {
      sidebar: t('#sbGames [data-status]'), sidebarCls: document.querySelector('#sbGames [data-status]').className,
      card: t('#vHome .gcard [data-status]'), library: t('#vLibrary [data-status]'),
      libBtn: t('#vLibrary [data-libbtn]'), libBtnCls: document.querySelector('#vLibrary [data-libbtn]').className, libSize: t('#vLibrary [data-libsize]'),
      play: t('#play'), title: t('#gsTitle'), right: t('#gsRight'), sub: t('#gsSub'),
      downloads: [...document.querySelectorAll('#dlBody .dl-row')].map((r) => r.dataset.go),
    };
  });

  it('reads as a removal that did not finish, everywhere, and Uninstall finishes it', async () => {
    const { page, ctx } = await openPage({ replies: { get_info: { value: info({ games: { g: removing } }) }, get_catalog: catalogOf([G]) }, hash: '#in:g' });
    assert.deepEqual(await shownAll(page), {
      sidebar: 'Not fully removed', sidebarCls: 'st-bad', card: 'Not fully removed', library: 'Not fully removed',
      libBtn: 'Uninstall', libBtnCls: 'btn danger', libSize: '5 MB left', play: 'Uninstall', title: 'Uninstall not finished', right: '5 MB left',
      sub: 'Uninstall again to remove what is left.', downloads: [],
    });
    assert.deepEqual(await tools(page), {
      menu: { repair: true, folder: false, uninstall: false }, settings: { 'Show in folder': false, 'Scan and repair': true, Uninstall: false },
    });
    // The main button asks as Uninstall does; Cancel leaves it as it was.
    await page.click('#play');
    assert.equal(await text(page, '#cfTitle'), 'Uninstall G?');
    assert.equal(await text(page, '#cfText'), 'Removes the game files from /home/p/Games/G. You can install it again any time.');
    assert.equal(await text(page, '#cfYes'), 'Uninstall');
    await page.click('#cfNo');
    await page.clock.runFor(10);
    assert.equal((await calls(page, 'uninstall')).length, 0);
    assert.equal(await text(page, '#gsTitle'), 'Uninstall not finished');
    // The library's button finishes it.
    await page.click('#topNav [data-view="library"]');
    await page.click('#vLibrary [data-libbtn]');
    await reply(page, 'get_info', { value: info() });
    await page.click('#cfYes');
    await page.clock.runFor(10);
    assert.deepEqual(await calls(page, 'uninstall'), [{ id: 'g' }]);
    assert.equal(await text(page, '#vLibrary [data-status]'), 'Not installed');
    assert.deepEqual(await page.$eval('#vLibrary [data-libbtn]', (e) => [e.textContent, e.className]), ['Install', 'btn']);
    assert.deepEqual(await toasts(page), [':G uninstalled']);
    assert.equal((await calls(page, 'install')).length, 0, 'nothing was resumed');
    await ctx.close();
  });

  it('a record without the measure claims no size', async () => {
    const { page, ctx } = await openPage({ replies: { get_info: { value: info({ games: { g: { ...removing, kept: undefined } } }) }, get_catalog: catalogOf([G]) }, hash: '#in:g' });
    const got = await shownAll(page);
    assert.deepEqual([got.title, got.right, got.libSize], ['Uninstall not finished', '', '']);
    await ctx.close();
  });
});
