'use strict';
// The job and game events, automatic updates, pause while playing, play and uninstall.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { useBrowser, info, game, installedGame, CHANNELS, catalogOf, text, calls, emit, reply, settle, toasts } = require('./harness');

const openPage = useBrowser();


describe('job events', () => {
  const open = (over = {}) => openPage({
    replies: {
      get_info: { value: info({ games: { g: installedGame('0.9.0') } }) },
      get_catalog: catalogOf([game('g', { name: 'G' }), game('h', { name: 'H' })]),
      ...over,
    },
    hash: '#in:g',
  });

  it('mv-done ok: ready at once, info re-read, no second job while info is pending', async () => {
    const { page, ctx } = await open();
    assert.equal((await calls(page, 'install')).length, 1);
    await reply(page, 'get_info', { hold: true });
    await emit(page, 'mv-progress', { id: 'g', phase: 'downloading', done: 5, total: 10, speed: 0, files: 0, files_total: 1 });
    await emit(page, 'mv-done', { id: 'g', ok: true, version: '1.0.0' });
    assert.equal(await text(page, '#gsTitle'), 'Ready to play');
    assert.equal((await calls(page, 'get_info')).length, 2);
    await emit(page, 'mv-exited', { id: 'h', code: 0 });
    assert.equal((await calls(page, 'install')).length, 1);
    assert.deepEqual(await toasts(page), [':G is ready to play']);
    await ctx.close();
  });

  // An install over in a moment: its end shows no size the page does not
  // know yet, and the bar is full at once instead of sliding up from where
  // the download left it.
  it('a very fast first install: no 0 KB, the bar full at once', async () => {
    const inf = info();
    inf.settings.reduce_motion = false;
    const { page, ctx } = await open({ get_info: { value: inf } });
    await page.click('#play');
    await page.clock.runFor(10);
    await reply(page, 'get_info', { defer: true });
    await emit(page, 'mv-progress', { id: 'g', phase: 'downloading', done: 3, total: 10, speed: 0, files: 0, files_total: 1 });
    const [right, lib, fill] = await page.evaluate(() => {
      window.__fake.emit('mv-done', { id: 'g', ok: true, version: '1.0.0' });
      const bar = document.getElementById('gsBar');
      return [document.getElementById('gsRight').textContent, document.querySelector('#vLibrary [data-libsize]').textContent,
        parseFloat(getComputedStyle(bar).width) / bar.parentElement.getBoundingClientRect().width];
    });
    assert.equal(right, 'v1.0.0');
    assert.equal(lib, 'v1.0.0');
    assert.ok(fill > 0.99, 'bar filled ' + fill);
    await settle(page, 'get_info', { value: info({ games: { g: installedGame('1.0.0', { size: 2000000 }) } }) });
    assert.equal(await text(page, '#gsRight'), 'v1.0.0 · 2 MB');
    await ctx.close();
  });

  it('mv-done variants set the state and the toast', async () => {
    const variants = [
      [{ ok: true, version: '1.0.0' }, true, 'Ready to play', [':G: all files checked and repaired']],
      [{ ok: false, cancelled: true, error: 'cancelled' }, false, 'Paused', []],
      [{ ok: false, cancelled: false, error: 'server answered 500 for <b>x</b>' }, false, 'Download stopped', ['bad:G: server answered 500 for <b>x</b>']],
      [{ ok: false, cancelled: false, error: 'cancelled' }, false, 'Download stopped', ['bad:G: cancelled']],
    ];
    for (const [done, repair, title, wantToasts] of variants) {
      const { page, ctx } = await open({ get_info: { value: info({ games: { g: installedGame('1.0.0') } }) } });
      if (repair) {
        await page.click('#gear');
        await page.click('#gearMenu [data-gact="repair"]');
        assert.equal(await text(page, '#gsTitle'), 'Scanning files');
      } else {
        await emit(page, 'mv-progress', { id: 'g', phase: 'downloading', done: 5, total: 10, speed: 0, files: 0, files_total: 1 });
      }
      await emit(page, 'mv-done', { id: 'g', ...done });
      assert.equal(await text(page, '#gsTitle'), title, JSON.stringify(done));
      assert.deepEqual(await toasts(page), wantToasts);
      if (title === 'Download stopped') assert.equal(await text(page, '#gsSub'), done.error);
      await ctx.close();
    }
  });

  it('a rejected action clears the job and shows the program\'s text', async () => {
    const { page, ctx } = await open({ install: { error: 'Close the game first.' } });
    assert.equal(await text(page, '#gsTitle'), 'Update required · v1.0.0');
    assert.deepEqual(await toasts(page), ['bad:Close the game first.']);
    await ctx.close();
  });
});

describe('automatic updates', () => {
  const cases = [
    { name: 'at boot, in catalog order, skipping current games', games: { a: installedGame('0.9.0'), b: installedGame('1.0.0'), c: installedGame('0.1.0') }, want: ['a', 'c'] },
    { name: 'not while offline', offline: true, games: { a: installedGame('0.9.0') }, want: [] },
    { name: 'not for a running game', games: { a: installedGame('0.9.0') }, running: ['a'], want: [] },
    { name: 'not for a game not installed', games: {}, want: [] },
    { name: 'not while a launcher update locks the page', games: { a: installedGame('0.9.0') }, selfUpdate: true, want: [] },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const replies = {
        get_info: { value: info({ games: c.games, running: c.running || [] }) },
        get_catalog: { value: { catalog: { games: [game('a'), game('b'), game('c')] }, offline: !!c.offline } },
      };
      if (c.selfUpdate) {
        replies.self_update_check = { value: { available: true, current: '0.3.5', version: '0.3.6' } };
        replies.self_update_download = { hold: true };
      }
      const { page, ctx } = await openPage({ replies });
      assert.deepEqual((await calls(page, 'install')).map((a) => a.id), c.want);
      await ctx.close();
    });
  }

  it('a paused update waits for the player; a channel change starts at once', async () => {
    const { page, ctx } = await openPage({
      replies: { get_info: { value: info({ games: { a: installedGame('1.0.0') } }) }, get_catalog: catalogOf([game('a', { channels: CHANNELS })]) },
      hash: '#in:a',
    });
    assert.equal((await calls(page, 'install')).length, 0);
    await page.click('#verSel');
    await page.click('#verMenu button:nth-child(2)');
    assert.deepEqual(await calls(page, 'save_settings'), [{ patch: { channels: { a: 'ptr' } } }]);
    assert.deepEqual((await calls(page, 'install')).map((x) => x.channel), ['ptr']);
    await emit(page, 'mv-done', { id: 'a', ok: false, cancelled: true, error: 'cancelled' });
    await emit(page, 'mv-exited', { id: 'zzz', code: 0 });
    await page.clock.runFor(600000);
    assert.equal((await calls(page, 'install')).length, 1);
    await page.click('#play');
    assert.equal((await calls(page, 'install')).length, 2);
    await ctx.close();
  });
});

describe('playing', () => {
  const open = (over = {}, settings = {}) => {
    const inf = info({ games: { a: installedGame('1.0.0'), b: installedGame('1.0.0'), c: installedGame('1.0.0') } });
    Object.assign(inf.settings, settings);
    return openPage({ replies: { get_info: { value: inf }, get_catalog: catalogOf([game('a'), game('b'), game('c')]), ...over }, hash: '#in:c' });
  };
  const prog = (id) => ({ id, phase: 'downloading', done: 1, total: 10, speed: 0, files: 0, files_total: 1 });

  it('pauses other downloads while a game runs and resumes those still paused', async () => {
    const { page, ctx } = await open();
    await emit(page, 'mv-progress', prog('a'));
    await emit(page, 'mv-progress', prog('b'));
    await emit(page, 'mv-launched', { id: 'c' });
    assert.deepEqual((await calls(page, 'pause')).map((x) => x.id).sort(), ['a', 'b']);
    await emit(page, 'mv-done', { id: 'a', ok: false, cancelled: true, error: 'cancelled' });
    // b finished before its pause took effect: nothing to resume for it.
    await emit(page, 'mv-done', { id: 'b', ok: true, version: '1.0.0' });
    await emit(page, 'mv-exited', { id: 'c', code: 0 });
    assert.deepEqual((await calls(page, 'install')).map((x) => x.id), ['a']);
    assert.deepEqual((await toasts(page)).filter((t) => !t.endsWith('ready to play')), []);
    await ctx.close();
  });

  it('a job whose pause lands after the game exited is resumed when it stops', async () => {
    const { page, ctx } = await open();
    await emit(page, 'mv-progress', prog('a'));
    await emit(page, 'mv-launched', { id: 'c' });
    await emit(page, 'mv-exited', { id: 'c', code: 0 });
    assert.equal((await calls(page, 'install')).length, 0);
    await emit(page, 'mv-done', { id: 'a', ok: false, cancelled: true, error: 'cancelled' });
    assert.deepEqual((await calls(page, 'install')).map((x) => x.id), ['a']);
    await ctx.close();
  });

  it('leaves downloads alone when pause while playing is off', async () => {
    const { page, ctx } = await open({}, { pause_while_playing: false });
    await emit(page, 'mv-progress', prog('a'));
    await emit(page, 'mv-launched', { id: 'c' });
    assert.equal((await calls(page, 'pause')).length, 0);
    await ctx.close();
  });

  it('play: starting, running, and back to ready; a refused launch shows its text', async () => {
    const { page, ctx } = await open();
    await page.click('#play');
    assert.deepEqual(await calls(page, 'launch'), [{ id: 'c' }]);
    assert.equal(await text(page, '#play'), 'Starting…');
    assert.equal(await text(page, '#gsTitle'), 'Starting C…');
    await emit(page, 'mv-launched', { id: 'c' });
    assert.equal(await text(page, '#gsTitle'), 'Playing C');
    assert.equal(await page.$eval('#verSel', (e) => e.disabled), true);
    await emit(page, 'mv-exited', { id: 'c', code: 3 });
    assert.equal(await text(page, '#gsTitle'), 'Ready to play');
    await reply(page, 'launch', { error: 'could not start /home/p/Games/X/c: No such file or directory (os error 2)' });
    // The button has just turned from Running into Play: the player reads it first.
    await page.clock.runFor(1000);
    await page.click('#play');
    await page.clock.runFor(100);
    // Refused: Play again at once (the play bar says why, see live_state).
    assert.equal(await text(page, '#play'), 'Play');
    assert.deepEqual(await toasts(page), ['bad:could not start /home/p/Games/X/c: No such file or directory (os error 2)']);
    await ctx.close();
  });

  // The wall clock may step back (time synchronisation, a machine that
  // resumes); the guards that hold clicks count on the monotonic clock.
  it('takes clicks again after the wall clock steps back an hour', async () => {
    const cases = [
      // Play once, then again once the button says Play again.
      { name: 'play after play', replies: {}, first: '#play', then: '#play', cmd: 'launch', want: 2 },
      // Install, then Pause while the install's reply is still awaited.
      { name: 'pause while the install reply waits', replies: { get_info: { value: info() }, install: { hold: true } },
        first: '#play', then: '#play', cmd: 'pause', want: 1 },
    ];
    for (const c of cases) {
      const { page, ctx } = await open(c.replies);
      await page.click(c.first);
      await page.clock.runFor(2000);
      await page.clock.setSystemTime(new Date('2026-12-01T11:00:02Z'));
      await page.clock.runFor(2000);
      await page.click(c.then);
      await page.clock.runFor(10);
      assert.equal((await calls(page, c.cmd)).length, c.want, c.name);
      await ctx.close();
    }
  });

  it('uninstall asks first; Cancel invokes nothing', async () => {
    const { page, ctx } = await open();
    await page.click('#gear');
    await page.click('#gearMenu [data-gact="uninstall"]');
    assert.equal(await page.$eval('#confirm', (e) => e.hidden), false);
    assert.equal(await text(page, '#cfTitle'), 'Uninstall C?');
    assert.equal(await text(page, '#cfText'), 'Removes the game files from /home/p/Games/X. You can install it again any time.');
    assert.equal(await text(page, '#cfYes'), 'Uninstall');
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('#confirm', (e) => e.hidden), false, 'Escape leaves the question open');
    await page.click('#cfNo');
    assert.equal((await calls(page, 'uninstall')).length, 0);
    await page.click('#gear');
    await page.click('#gearMenu [data-gact="uninstall"]');
    await reply(page, 'get_info', { value: info({ games: { a: installedGame('1.0.0'), b: installedGame('1.0.0') } }) });
    await page.click('#cfYes');
    await page.clock.runFor(10);
    assert.deepEqual(await calls(page, 'uninstall'), [{ id: 'c' }]);
    assert.equal(await text(page, '#gsTitle'), 'Ready to install · v1.0.0');
    assert.deepEqual(await toasts(page), [':C uninstalled']);
    await ctx.close();
  });

  it('uninstall that worked says so even when re-reading the games fails', async () => {
    const { page, ctx } = await open();
    await page.click('#gear');
    await page.click('#gearMenu [data-gact="uninstall"]');
    await reply(page, 'get_info', { error: 'no connection to the launcher core' });
    await page.click('#cfYes');
    await page.clock.runFor(10);
    assert.deepEqual(await calls(page, 'uninstall'), [{ id: 'c' }]);
    assert.deepEqual(await toasts(page), [':C uninstalled', 'bad:no connection to the launcher core']);
    assert.equal(await text(page, '#gsTitle'), 'Ready to install · v1.0.0');
    await ctx.close();
  });
});
