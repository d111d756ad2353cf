'use strict';
// Order and ownership of the page's actions: one click is one action, late
// replies and refusals never overrule what the events said, held updates,
// the launcher-update lock, the games pane while the player types, and dates.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { useBrowser, info, game, installedGame, CHANNELS, catalogOf, text, calls, emit, reply, settle, toasts } = require('./harness');

const openPage = useBrowser();

const prog = (id, over = {}) => ({ id, phase: 'downloading', done: 1, total: 10, speed: 0, files: 0, files_total: 1, ...over });
const stopped = (id) => ({ id, ok: false, cancelled: true, error: 'cancelled' });
const infoWith = (games, over = {}, settings = {}) => {
  const inf = info({ games, ...over });
  Object.assign(inf.settings, settings);
  return { value: inf };
};
const ids = async (page, cmd) => (await calls(page, cmd)).map((a) => a.id);

describe('one click is one action', () => {
  // Each case brings the game's button to an action, then double-clicks it.
  const cases = [
    { name: 'Install on the game page, reply held', games: {}, sel: '#play', install: { defer: true } },
    { name: 'Install on the game page, reply at once', games: {}, sel: '#play', install: { value: null } },
    { name: 'Install in the library, reply held', games: {}, sel: '[data-libbtn="g"]', hash: '#in:library', install: { defer: true } },
    {
      name: 'Resume after a pause, reply at once', games: { g: installedGame('0.9.0') }, sel: '#play', install: { value: null },
      // The automatic update starts at boot; the player pauses it.
      prep: async (page) => { await emit(page, 'mv-done', stopped('g')); },
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const { page, ctx } = await openPage({
        replies: { get_info: infoWith(c.games), get_catalog: catalogOf([game('g')]), install: { value: null } },
        hash: c.hash || '#in:g',
      });
      if (c.prep) await c.prep(page);
      // The player reads the button before clicking.
      await page.clock.runFor(2000);
      const before = (await calls(page, 'install')).length;
      await reply(page, 'install', c.install);
      await page.dblclick(c.sel);
      assert.equal((await calls(page, 'install')).length, before + 1);
      assert.equal((await calls(page, 'pause')).length, 0);
      if (c.install.defer) await settle(page, 'install');
      // A click well after the first one means the button's new action.
      await page.clock.runFor(2000);
      await page.click(c.sel);
      assert.deepEqual(await ids(page, 'pause'), ['g']);
      await ctx.close();
    });
  }

  it('a click landing as an automatic update turns Update into Pause does not pause it', async () => {
    const { page, ctx } = await openPage({
      replies: {
        get_info: infoWith({ g: installedGame('0.9.0') }, { running: ['h'] }),
        get_catalog: catalogOf([game('g'), game('h')]),
      },
      hash: '#in:g',
    });
    await page.clock.runFor(2000);
    assert.equal(await text(page, '#play'), 'Update');
    await emit(page, 'mv-exited', { id: 'h', code: 0 });
    assert.deepEqual(await ids(page, 'install'), ['g']);
    await page.click('#play');
    assert.equal((await calls(page, 'pause')).length, 0);
    assert.equal((await calls(page, 'install')).length, 1);
    await page.clock.runFor(2000);
    await page.click('#play');
    assert.deepEqual(await ids(page, 'pause'), ['g']);
    await ctx.close();
  });

  it('the gear menu waits for its action\'s reply', async () => {
    const { page, ctx } = await openPage({
      replies: { get_info: infoWith({ g: installedGame('1.0.0') }), get_catalog: catalogOf([game('g')]), open_folder: { defer: true } },
      hash: '#in:g',
    });
    await page.clock.runFor(2000);
    for (let i = 0; i < 2; i++) {
      await page.click('#gear');
      await page.click('#gearMenu [data-gact="folder"]');
    }
    assert.equal((await calls(page, 'open_folder')).length, 1);
    await settle(page, 'open_folder');
    await page.click('#gear');
    await page.click('#gearMenu [data-gact="folder"]');
    assert.equal((await calls(page, 'open_folder')).length, 2);
    await ctx.close();
  });
});

describe('pause while playing holds automatic updates', () => {
  const games = { a: installedGame('0.9.0'), b: installedGame('1.0.0'), c: installedGame('1.0.0') };
  const cases = [
    { name: 'held at boot while a game runs; started when it exits', running: ['b'], steps: [['exit', 'b']], want: [[], ['a']] },
    { name: 'held until the last game exits', running: ['b', 'c'], steps: [['exit', 'b'], ['exit', 'c']], want: [[], [], ['a']] },
    { name: 'held through the periodic refresh', running: ['b'], steps: [['refresh'], ['exit', 'b']], want: [[], [], ['a']] },
    { name: 'a game starting later holds them too', running: [], settled: true, steps: [['launch', 'b'], ['channel'], ['exit', 'b']], want: [[], [], [], ['a']] },
    { name: 'not held with the setting off', running: ['b'], setting: false, want: [['a']] },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const chans = c.settled ? { channels: CHANNELS } : {};
      const gs = c.settled ? { a: installedGame('1.0.0'), b: installedGame('1.0.0') } : games;
      const { page, ctx } = await openPage({
        replies: {
          get_info: infoWith(gs, { running: c.running }, { pause_while_playing: c.setting !== false }),
          get_catalog: catalogOf([game('a', chans), game('b'), game('c')]),
        },
        hash: '#in:a',
      });
      const seen = [await ids(page, 'install')];
      for (const [what, id] of c.steps || []) {
        if (what === 'exit') await emit(page, 'mv-exited', { id, code: 0 });
        if (what === 'launch') await emit(page, 'mv-launched', { id });
        if (what === 'refresh') await page.clock.runFor(600000);
        if (what === 'channel') {
          await page.click('#verSel');
          await page.click('#verMenu button:nth-child(2)');
        }
        seen.push(await ids(page, 'install'));
      }
      assert.deepEqual(seen, c.want);
      await ctx.close();
    });
  }

  it('an update the player starts during play goes on', async () => {
    const { page, ctx } = await openPage({
      replies: { get_info: infoWith({ a: installedGame('0.9.0') }, { running: ['b'] }), get_catalog: catalogOf([game('a'), game('b')]) },
      hash: '#in:a',
    });
    await page.clock.runFor(2000);
    await page.click('#play');
    await emit(page, 'mv-progress', prog('a'));
    assert.deepEqual(await ids(page, 'install'), ['a']);
    assert.equal((await calls(page, 'pause')).length, 0);
    assert.equal(await text(page, '#gsTitle'), 'Downloading v1.0.0');
    await ctx.close();
  });
});

describe('launcher update runs once', () => {
  const cases = [
    {
      name: '"Check for updates" double-clicked',
      replies: {},
      trigger: async (page) => {
        await page.click('#btnSettings');
        await page.click('#settings [data-pane="about"]');
        return '#btnSelfCheck';
      },
    },
    {
      name: 'the lock\'s "Try again" double-clicked',
      replies: { self_update_check: { value: { available: true, current: '0.3.5', version: '0.3.6' } }, self_update_download: { error: 'server answered 503' } },
      trigger: async (page) => {
        assert.equal(await text(page, '#lockTitle'), 'Launcher update failed');
        return '#lockRetry';
      },
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const { page, ctx } = await openPage({ replies: c.replies });
      const sel = await c.trigger(page);
      const checks = (await calls(page, 'self_update_check')).length;
      const downloads = (await calls(page, 'self_update_download')).length;
      await reply(page, 'self_update_check', { defer: true });
      await reply(page, 'self_update_download', { defer: true });
      await page.dblclick(sel);
      assert.equal((await calls(page, 'self_update_check')).length, checks + 1);
      await settle(page, 'self_update_check', { value: { available: true, current: '0.3.5', version: '0.3.6' } });
      assert.equal((await calls(page, 'self_update_download')).length, downloads + 1);
      assert.equal(await text(page, '#lockTitle'), 'Launcher update required');
      await settle(page, 'self_update_download');
      assert.equal(await text(page, '#lockTitle'), 'Installing launcher v0.3.6');
      await ctx.close();
    });
  }

  it('a check after the first has ended runs again', async () => {
    const { page, ctx } = await openPage({ replies: {} });
    await page.click('#btnSettings');
    await page.click('#settings [data-pane="about"]');
    await page.click('#btnSelfCheck');
    await page.click('#btnSelfCheck');
    assert.equal((await calls(page, 'self_update_check')).length, 3);
    assert.deepEqual(await toasts(page), [':You have the latest launcher (v0.3.5)', ':You have the latest launcher (v0.3.5)']);
    await ctx.close();
  });
});

describe('a refusal leaves a running job alone', () => {
  const cases = [
    {
      name: 'a refused pause',
      replies: { pause: { error: 'No job for this game.' } },
      run: async (page) => {
        await emit(page, 'mv-progress', prog('g'));
        await page.clock.runFor(2000);
        await page.click('#play');
      },
      bad: 'No job for this game.',
    },
    {
      name: 'an install refused because the game is already being worked on',
      games: { g: installedGame('0.9.0') },
      replies: { install: { defer: true } },
      run: async (page) => {
        await emit(page, 'mv-progress', prog('g'));
        await settle(page, 'install', { error: 'G is already being installed.' });
      },
      bad: 'G is already being installed.',
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const { page, ctx } = await openPage({
        replies: { get_info: infoWith(c.games || { g: installedGame('1.0.0') }), get_catalog: catalogOf([game('g', { name: 'G' })]), ...c.replies },
        hash: '#in:g',
      });
      await c.run(page);
      assert.deepEqual(await toasts(page), ['bad:' + c.bad]);
      assert.equal(await text(page, '#gsTitle'), 'Downloading v1.0.0');
      assert.equal(await page.$eval('#btnDownloads', (e) => e.classList.contains('downloading')), true);
      await emit(page, 'mv-progress', prog('g', { done: 5 }));
      await reply(page, 'get_info', { hold: true });
      await emit(page, 'mv-done', { id: 'g', ok: true, version: '1.0.0' });
      assert.equal(await text(page, '#gsTitle'), 'Ready to play');
      assert.deepEqual(await toasts(page), ['bad:' + c.bad, ':G is ready to play']);
      await ctx.close();
    });
  }

  it('the games pane\'s buttons are disabled during a job or a run, as the gear menu\'s', async () => {
    const { page, ctx } = await openPage({
      replies: {
        get_info: infoWith({ g: installedGame('1.0.0'), h: installedGame('1.0.0', { path: '/home/p/Games/H' }) }),
        get_catalog: catalogOf([game('g'), game('h')]),
      },
      hash: '#in:g',
    });
    await page.click('#gear');
    await page.click('#gearMenu [data-open="settings"]');
    await reply(page, 'get_info', { hold: true });
    const pane = () => page.$$eval('#setGames .set-row button', (bs) => bs.map((b) => b.disabled));
    const gear = () => page.$$eval('#gearMenu [data-gact]', (bs) => bs.map((b) => b.disabled));
    // Three buttons per game: Show in folder, Scan and repair, Uninstall.
    const steps = [
      [null, [false, false, false, false, false, false], [false, false, false]],
      [['mv-progress', { id: 'g', phase: 'verifying', done: 0, total: 5, files: 0, files_total: 2 }], [true, true, true, false, false, false], [true, true, true]],
      [['mv-launched', { id: 'h' }], [true, true, true, true, true, true], [true, true, true]],
      [['mv-done', { id: 'g', ok: true, version: '1.0.0' }], [false, false, false, true, true, true], [false, false, false]],
      [['mv-exited', { id: 'h', code: 0 }], [false, false, false, false, false, false], [false, false, false]],
    ];
    for (const [ev, wantPane, wantGear] of steps) {
      if (ev) await emit(page, ev[0], ev[1]);
      assert.deepEqual(await pane(), wantPane, JSON.stringify(ev));
      assert.deepEqual(await gear(), wantGear, JSON.stringify(ev));
    }
    await ctx.close();
  });
});

describe('the games pane while the player types', () => {
  const rebuilds = [
    ['another game\'s job ends', async (page) => {
      await reply(page, 'get_info', infoWith({ g: installedGame('1.0.0', { args: '-old' }), h: installedGame('1.0.0', { path: '/home/p/Games/H', args: '-h' }) }));
      await emit(page, 'mv-done', { id: 'h', ok: true, version: '1.0.0' });
    }],
    ['the periodic refresh runs', async (page) => {
      await reply(page, 'get_info', infoWith({ g: installedGame('1.0.0', { args: '-old' }), h: installedGame('1.0.0', { path: '/home/p/Games/H', args: '-h' }) }));
      await page.clock.runFor(600000);
      await emit(page, 'mv-done', { id: 'h', ok: true, version: '1.0.0' });
    }],
  ];
  for (const [name, rebuild] of rebuilds) {
    it(`keeps the field being edited when ${name}`, async () => {
      const { page, ctx } = await openPage({
        replies: { get_info: infoWith({ g: installedGame('1.0.0', { args: '-old' }) }), get_catalog: catalogOf([game('g', { name: 'G' }), game('h', { name: 'H' })]) },
      });
      await page.click('#btnSettings');
      await page.click('#settings [data-pane="games"]');
      await page.click('#setGames input');
      await page.keyboard.press('End');
      await page.keyboard.type(' -x 1');
      await rebuild(page);
      // The newly installed game shows up around the field being edited.
      assert.deepEqual(await page.$$eval('#setGames .set-game', (hs) => hs.map((x) => x.textContent)), ['G', 'H']);
      const field = await page.$$eval('#setGames input', (is) => is.map((i) => [i.value, i === document.activeElement]));
      assert.deepEqual(field, [['-old -x 1', true], ['-h', false]]);
      await page.keyboard.type('!');
      await page.keyboard.press('Tab');
      assert.deepEqual(await calls(page, 'set_game_args'), [{ id: 'g', args: '-old -x 1!' }]);
      await ctx.close();
    });
  }

  it('the field being edited keeps its text when a re-read brings other arguments; the others follow', async () => {
    const { page, ctx } = await openPage({
      replies: {
        get_info: infoWith({ g: installedGame('1.0.0', { args: '-a' }), h: installedGame('1.0.0', { path: '/home/p/Games/H', args: '-b' }) }),
        get_catalog: catalogOf([game('g'), game('h')]),
      },
    });
    await page.click('#btnSettings');
    await page.click('#settings [data-pane="games"]');
    await page.click('#setGames input');
    await page.keyboard.press('End');
    await page.keyboard.type('1');
    await reply(page, 'get_info', infoWith({ g: installedGame('1.0.0', { args: '-z' }), h: installedGame('1.0.0', { path: '/home/p/Games/H', args: '-c' }) }));
    await emit(page, 'mv-done', { id: 'h', ok: true, version: '1.0.0' });
    assert.deepEqual(await page.$$eval('#setGames input', (is) => is.map((i) => i.value)), ['-a1', '-c']);
    await ctx.close();
  });
});

describe('a job\'s end wins over a late reply', () => {
  const cases = [
    [{ ok: false, cancelled: false, error: 'manifest not found' }, 'Download stopped', ['bad:G: manifest not found']],
    [{ ok: true, version: '1.0.0' }, 'Ready to play', [':G is ready to play']],
  ];
  for (const [done, title, want] of cases) {
    it(`mv-done ${done.ok ? 'ok' : 'failed'} before the install reply`, async () => {
      const { page, ctx } = await openPage({
        replies: { get_catalog: catalogOf([game('g', { name: 'G' })]), install: { defer: true } },
        hash: '#in:g',
      });
      await page.clock.runFor(2000);
      await page.click('#play');
      await reply(page, 'get_info', { hold: true });
      await emit(page, 'mv-done', { id: 'g', ...done });
      await settle(page, 'install');
      assert.equal(await text(page, '#gsTitle'), title);
      assert.deepEqual(await toasts(page), want);
      await ctx.close();
    });
  }
});

describe('nothing starts a job while the page is locked', () => {
  // A download paused for play, then the launcher update locks the page; the
  // game's exit and the download's stop arrive in either order.
  const cases = [
    ['the download stops, then the game exits', ['stop', 'exit']],
    ['the game exits, then the download stops', ['exit', 'stop']],
  ];
  for (const [name, order] of cases) {
    it(name, async () => {
      const { page, ctx } = await openPage({
        replies: {
          get_info: infoWith({ a: installedGame('1.0.0'), b: installedGame('1.0.0') }),
          get_catalog: catalogOf([game('a'), game('b')]),
          self_update_check: { defer: true },
          self_update_download: { defer: true },
        },
        hash: '#in:a',
      });
      await emit(page, 'mv-progress', prog('a'));
      await emit(page, 'mv-launched', { id: 'b' });
      assert.deepEqual(await ids(page, 'pause'), ['a']);
      await settle(page, 'self_update_check', { value: { available: true, current: '0.3.5', version: '0.3.6' } });
      assert.equal(await text(page, '#lockTitle'), 'Launcher update required');
      for (const step of order) {
        if (step === 'stop') await emit(page, 'mv-done', stopped('a'));
        else await emit(page, 'mv-exited', { id: 'b', code: 0 });
      }
      // Nor during the wait for the jobs before the new launcher is applied.
      await settle(page, 'self_update_download');
      assert.equal((await calls(page, 'install')).length, 0);
      await ctx.close();
    });
  }
});

describe('dates that do not exist', () => {
  // [date as written, short date, long date]
  const cases = [
    ['2026-13-01', '2026-13-01', '2026-13-01'],
    ['2026-00-10', '2026-00-10', '2026-00-10'],
    ['2026-02-29', '2026-02-29', '2026-02-29'],
    ['2026-04-31', '2026-04-31', '2026-04-31'],
    ['2026-02-30T10:00:00Z', '2026-02-30T10:00:00Z', '2026-02-30T10:00:00Z'],
    ['2028-02-29', 'Feb 29', 'February 29, 2028'],
    ['2026-11-24T10:00:00Z', 'Nov 24', 'November 24, 2026'],
  ];
  it('show as written in news and patch notes; real dates format', async () => {
    const notes = cases.map(([d], i) => ({ version: '1.' + i, date: d, sections: [] }));
    const { page, ctx } = await openPage({
      replies: {
        get_catalog: catalogOf([game('g', { notes: '/notes' })], { news: cases.map(([d]) => ({ game: 'g', tag: 'Update', date: d, title: 't' })) }),
        fetch_json: { byUrl: { '/notes': { value: notes } } },
      },
      hash: '#in:news',
    });
    const short = await page.$$eval('#newsGrid .nmeta span:last-child', (ss) => ss.map((s) => s.textContent));
    assert.deepEqual(short, cases.map(([, s]) => 'Update · ' + s));
    await page.click('#sbGames [data-go="g"]');
    await page.click('#gTabs [data-p="notes"]');
    const long = await page.$$eval('#notesList button span', (ss) => ss.map((s) => s.textContent));
    assert.deepEqual(long, cases.map(([, , l]) => l));
    await ctx.close();
  });

  it('a notice or event end that does not exist gives no age and no countdown', async () => {
    const { page, ctx } = await openPage({
      now: new Date('2026-12-20T12:00:00Z'),
      replies: {
        get_catalog: catalogOf([game('g', { event: { title: 'Raid', text: 'Go', ends: '2026-12-32' } })],
          { notices: [{ id: 'n1', title: 'Hi', body: 'b', date: '2026-12-32' }] }),
      },
      hash: '#in:g',
    });
    assert.equal(await page.$('#bellBody .nt-age'), null);
    assert.equal(await page.$('#gGrid .t-event'), null);
    await ctx.close();
  });
});
