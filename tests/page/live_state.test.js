'use strict';
// States that must follow what really happened: a lost server, a download
// that stalls or stops part-way, a game that fails to start.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { useBrowser, info, game, installedGame, text, calls, emit, reply, settle } = require('./harness');

const openPage = useBrowser();

const NO_LINK = 'no connection to the Morvanta server (Connection Failed)';
const catalog = (offline) => ({ value: { catalog: { games: [game('g', { name: 'Gale', status: '/status/g.json' }), game('h', { name: 'Hush' })] }, offline } });

// What tells the player whether the server is there.
const linkShown = (page) => page.evaluate(() => ({
  link: document.getElementById('hudLinkTxt').textContent,
  banner: document.getElementById('banner').classList.contains('show'),
  play: document.getElementById('play').textContent,
  playOff: document.getElementById('play').disabled,
}));

describe('a failure for want of the server rechecks the link at once', () => {
  const ONLINE = { link: 'LINK OK', banner: false, play: 'Play', playOff: false };
  const OFFLINE = { link: 'LINK LOST', banner: true, play: 'Offline', playOff: true };
  const failed = (extra) => ({ id: 'h', ok: false, cancelled: false, ...extra });
  const cases = [
    { name: 'a job that lost the server', done: failed({ error: NO_LINK, offline: true }), recheck: catalog(true), want: OFFLINE },
    { name: 'a job that lost the server, no cached catalog', done: failed({ error: NO_LINK, offline: true }), recheck: { error: NO_LINK }, want: OFFLINE },
    { name: 'a job that lost the server while the catalog still answers', done: failed({ error: NO_LINK, offline: true }), recheck: catalog(false), want: ONLINE },
    { name: 'the page\'s own fetch that failed', status: { error: NO_LINK }, recheck: catalog(true), want: OFFLINE },
    { name: 'a job that failed on the disk', done: failed({ error: 'disk write failed: No space left on device', offline: false }), want: ONLINE },
    { name: 'a paused job', done: { id: 'h', ok: false, cancelled: true, error: 'cancelled', offline: false }, want: ONLINE },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const { page, ctx, errors } = await openPage({
        replies: {
          get_info: { value: info({ games: { g: installedGame('1.0.0') } }) },
          get_catalog: catalog(false),
          fetch_json: { value: { online: true } },
        },
        hash: '#in:g',
      });
      await reply(page, 'get_catalog', { defer: true });
      if (c.done) {
        await emit(page, 'mv-progress', { id: 'h', phase: 'downloading', done: 5, total: 10, speed: 0, files: 0, files_total: 1 });
        await emit(page, 'mv-done', c.done);
      } else {
        await reply(page, 'fetch_json', c.status);
        await page.click('#sbGames [data-go="h"]');
        await page.click('#sbGames [data-go="g"]');
      }
      await page.clock.runFor(10);
      if (c.recheck) await settle(page, 'get_catalog', c.recheck);
      assert.equal((await calls(page, 'get_catalog')).length, c.recheck ? 2 : 1);
      assert.deepEqual(await linkShown(page), c.want);
      // Once offline the page asks no more until the player retries.
      if (c.want.banner) {
        await page.click('#sbGames [data-go="h"]');
        await page.click('#sbGames [data-go="g"]');
        await emit(page, 'mv-done', failed({ error: NO_LINK, offline: true }));
        await page.clock.runFor(10);
        assert.equal((await calls(page, 'get_catalog')).length, 2);
      }
      assert.deepEqual(errors, []);
      await ctx.close();
    });
  }
});

describe('download progress tells what is happening and what is kept', () => {
  const MB = 1048576;
  const P = (o) => ({ id: 'g', phase: 'downloading', total: 52 * MB, speed: 2 * MB, files: 1, files_total: 4, ...o });
  const bar = (page) => page.evaluate(() => {
    const b = document.getElementById('gsBar');
    const row = document.querySelector('#dlBody .dl-row[data-go="g"]');
    return {
      title: document.getElementById('gsTitle').textContent, right: document.getElementById('gsRight').textContent,
      sub: document.getElementById('gsSub').textContent, pct: document.getElementById('gsPct').textContent,
      bar: b.className, width: b.style.width, status: document.querySelector('#sbGames [data-status="g"]').textContent,
      row: row ? row.querySelector('.dl-line').textContent + ' ' + row.querySelector('.bar i').style.width : '',
    };
  });
  const cases = [
    { name: 'bytes taken back while files retry do not move the bar back',
      events: [['mv-progress', P({ done: 34 * MB })], ['mv-progress', P({ done: 12 * MB, speed: 8192 })]],
      want: { right: '34 MB of 52 MB', width: '65%', pct: '65%', status: 'Downloading · 65%' } },
    { name: 'the downloads that wait to try again say so',
      events: [['mv-progress', P({ done: 34 * MB })], ['mv-progress', P({ done: 12 * MB, speed: 8192, retrying: true })]],
      want: { sub: 'Reconnecting…', right: '34 MB of 52 MB', width: '65%' } },
    { name: 'back to the speed once bytes come again',
      events: [['mv-progress', P({ done: 12 * MB, retrying: true })], ['mv-progress', P({ done: 13 * MB, speed: MB })]],
      want: { sub: '1 MB/s · 0:39 left · file 2 of 4' } },
    { name: 'a new phase starts its own bar',
      events: [['mv-progress', P({ phase: 'verifying', done: 90, total: 100 })], ['mv-progress', P({ done: MB })]],
      want: { width: '1%', right: '1 MB of 52 MB' } },
    { name: 'a failed download shows what is kept',
      events: [['mv-progress', P({ done: 34 * MB })], ['mv-done', { id: 'g', ok: false, cancelled: false, error: NO_LINK, offline: false, kept: 23 * MB, total: 52 * MB }]],
      want: { title: 'Download stopped', right: '23 MB of 52 MB kept', sub: NO_LINK, bar: 'paused', width: '44%', pct: '', row: 'Stopped 44%' } },
    { name: 'a pause shows what is kept',
      events: [['mv-progress', P({ done: 34 * MB })], ['mv-done', { id: 'g', ok: false, cancelled: true, error: 'cancelled', offline: false, kept: 34 * MB, total: 52 * MB }]],
      want: { title: 'Paused', right: '34 MB of 52 MB kept', bar: 'paused', width: '65%', row: 'Paused 65%' } },
    { name: 'a pause before any download keeps no figure',
      events: [['mv-progress', P({ phase: 'verifying', done: 5, total: 10 })], ['mv-done', { id: 'g', ok: false, cancelled: true, error: 'cancelled', offline: false, kept: 0, total: 0 }]],
      want: { title: 'Paused', right: '', bar: 'paused', width: '0%', row: 'Paused 0%' } },
    { name: 'a resumed job starts from what was kept',
      events: [['mv-progress', P({ done: 34 * MB })], ['mv-done', { id: 'g', ok: false, cancelled: true, error: 'cancelled', kept: 34 * MB, total: 52 * MB }],
        ['click'], ['mv-progress', P({ done: 10 * MB, total: 18 * MB })]],
      want: { right: '10 MB of 18 MB', width: '55%' } },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const { page, ctx, errors } = await openPage({
        replies: { get_catalog: { value: { catalog: { games: [game('g')] }, offline: false } }, install: { value: null } },
        hash: '#in:g',
      });
      for (const [ev, p] of c.events) {
        if (ev === 'click') {
          await page.clock.runFor(1000);
          await page.click('#play');
        } else await emit(page, ev, p);
      }
      const got = await bar(page);
      for (const k of Object.keys(c.want)) assert.equal(got[k], c.want[k], `${c.name}: ${k}`);
      assert.deepEqual(errors, []);
      await ctx.close();
    });
  }
});

describe('a game that fails to start', () => {
  const ERR = 'could not start /home/p/Games/Gale/bin/gale-with-a-rather-long-name.x86_64: No such file or directory (os error 2)';
  it('shows the failure on its play bar at once and until the player acts', async () => {
    const { page, ctx } = await openPage({
      replies: {
        get_info: { value: info({ games: { g: installedGame('1.0.0') } }) },
        get_catalog: { value: { catalog: { games: [game('g', { name: 'Gale' })] }, offline: false } },
        launch: { defer: true },
      },
      hash: '#in:g',
    });
    const shown = () => page.evaluate(() => ({
      play: document.getElementById('play').textContent, title: document.getElementById('gsTitle').textContent,
      sub: document.getElementById('gsSub').textContent, bar: document.getElementById('gsBar').className,
    }));
    await page.click('#play');
    await settle(page, 'launch', { error: ERR });
    const failedBar = { play: 'Play', title: 'Gale could not start', sub: ERR, bar: 'paused' };
    assert.deepEqual(await shown(), failedBar);
    await page.clock.runFor(60000);
    assert.deepEqual(await shown(), failedBar, 'the failure stays until the player acts');
    // Elsewhere and back: still there.
    await page.click('#sbGames [data-go="g"]');
    assert.deepEqual(await shown(), failedBar);
    await page.click('#play');
    assert.deepEqual(await shown(), { play: 'Starting…', title: 'Starting Gale…', sub: '', bar: 'indet' });
    await settle(page, 'launch', { value: null });
    await emit(page, 'mv-launched', { id: 'g' });
    assert.equal(await text(page, '#gsTitle'), 'Playing Gale');
    await emit(page, 'mv-exited', { id: 'g', code: 0 });
    assert.equal(await text(page, '#gsTitle'), 'Ready to play');
    await ctx.close();
  });
});
