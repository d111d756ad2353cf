'use strict';
// Settings, notifications, the launcher-update lock and the game page's documents.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { useBrowser, info, game, installedGame, catalogOf, text, calls, emit, reply, toasts } = require('./harness');

const openPage = useBrowser();


async function openSettings(page, pane) {
  await page.click('#btnSettings');
  if (pane) await page.click(`#settings .set-nav [data-pane="${pane}"]`);
}

describe('settings', () => {
  it('saves each control with only its key', async () => {
    const { page, ctx } = await openPage({});
    await openSettings(page);
    assert.equal(await page.$eval('[data-set="on_launch"]', (e) => e.value), 'minimise');
    assert.equal(await page.$eval('#app', (e) => e.classList.contains('reduce-motion')), true);
    await page.click('[data-set="autostart"]');
    await page.selectOption('[data-set="on_launch"]', 'keep');
    await page.click('[data-set="reduce_motion"]');
    await page.click('#settings .set-nav [data-pane="downloads"]');
    await page.click('[data-set="pause_while_playing"]');
    assert.deepEqual((await calls(page, 'save_settings')).map((c) => c.patch),
      [{ autostart: true }, { on_launch: 'keep' }, { reduce_motion: false }, { pause_while_playing: false }]);
    assert.equal(await page.$eval('#app', (e) => e.classList.contains('reduce-motion')), false);
    // A rejected save shows the program's text.
    await reply(page, 'save_settings', { error: 'invalid type: string "x", expected a boolean' });
    await page.click('[data-set="pause_while_playing"]');
    await page.clock.runFor(10);
    assert.deepEqual(await toasts(page), ['bad:invalid type: string "x", expected a boolean']);
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('#settings', (e) => e.hidden), true);
    await ctx.close();
  });

  it('puts the speed slider on the nearest step and saves only on release', async () => {
    for (const [limit, pos, label] of [[3.5, 2, '2 MB/s'], [200, 8, '100 MB/s'], [0, 0, 'Unlimited'], [null, 0, 'Unlimited'], [76, 7, '75 MB/s']]) {
      const inf = info();
      inf.settings.limit_mbps = limit;
      const { page, ctx } = await openPage({ replies: { get_info: { value: inf } } });
      await openSettings(page, 'downloads');
      assert.equal(await page.$eval('#limit', (e) => e.value), String(pos), String(limit));
      assert.equal(await text(page, '#limitLbl'), label);
      if (limit === 3.5) {
        await page.$eval('#limit', (e) => { e.value = '4'; e.dispatchEvent(new Event('input')); });
        assert.equal(await text(page, '#limitLbl'), '10 MB/s');
        assert.equal((await calls(page, 'save_settings')).length, 0);
        await page.$eval('#limit', (e) => e.dispatchEvent(new Event('change')));
        assert.deepEqual(await calls(page, 'save_settings'), [{ patch: { limit_mbps: 10 } }]);
      }
      await ctx.close();
    }
  });

  it('changes the games folder through the picker', async () => {
    const { page, ctx } = await openPage({ replies: { pick_folder: { value: null } } });
    await openSettings(page, 'downloads');
    assert.equal(await text(page, '#setRoot'), '/home/p/Games');
    await page.click('#btnRoot');
    assert.deepEqual(await calls(page, 'pick_folder'), [{ start: '/home/p/Games' }]);
    assert.equal((await calls(page, 'save_settings')).length, 0);
    await reply(page, 'pick_folder', { error: 'portal unavailable' });
    await page.click('#btnRoot');
    await reply(page, 'pick_folder', { value: '/mnt/games' });
    await page.click('#btnRoot');
    await page.clock.runFor(10);
    assert.equal(await text(page, '#setRoot'), '/mnt/games');
    assert.deepEqual(await calls(page, 'save_settings'), [{ patch: { install_root: '/mnt/games' } }]);
    assert.deepEqual(await toasts(page), ['bad:portal unavailable', 'info:New games install there. Installed games stay where they are.']);
    await ctx.close();
  });

  // The dialog may well complete to the folder that is already set.
  it('choosing the games folder already set changes nothing and says nothing', async () => {
    for (const same of ['/home/p/Games', '/home/p/Games/']) {
      const { page, ctx } = await openPage({ replies: { pick_folder: { value: same } } });
      await openSettings(page, 'downloads');
      await page.click('#btnRoot');
      await page.clock.runFor(10);
      assert.equal((await calls(page, 'pick_folder')).length, 1, same);
      assert.equal((await calls(page, 'save_settings')).length, 0, same);
      assert.deepEqual(await toasts(page), [], same);
      assert.equal(await text(page, '#setRoot'), '/home/p/Games', same);
      await ctx.close();
    }
  });

  it('lists installed games with their location, arguments, repair and uninstall', async () => {
    const games = { a: installedGame('1.0.0', { path: '/g/A', args: '-w 1' }), c: installedGame('', { path: '/g/C' }) };
    const { page, ctx } = await openPage({
      replies: { get_info: { value: info({ games }) }, get_catalog: catalogOf([game('a', { name: 'A' }), game('b'), game('c', { name: 'C' })]) },
    });
    await openSettings(page, 'games');
    assert.deepEqual(await page.$$eval('#setGames .set-game', (e) => e.map((x) => x.textContent)), ['A', 'C']);
    assert.deepEqual(await page.$$eval('#setGames .path', (e) => e.map((x) => x.textContent)), ['/g/A', '/g/C']);
    const input = '#setGames input';
    assert.equal(await page.$eval(input, (e) => e.value), '-w 1');
    assert.equal(await page.$eval(input, (e) => e.spellcheck), false);
    await page.fill(input, '-screen-fullscreen 0');
    await page.$eval(input, (e) => e.dispatchEvent(new Event('change')));
    assert.deepEqual(await calls(page, 'set_game_args'), [{ id: 'a', args: '-screen-fullscreen 0' }]);
    await page.click('#setGames .btn.danger');
    assert.equal(await page.$eval('#settings', (e) => e.hidden), true);
    assert.equal(await text(page, '#cfTitle'), 'Uninstall A?');
    await page.click('#cfNo');
    await openSettings(page, 'games');
    await page.click('#setGames .set-row:nth-of-type(3) .btn');
    assert.equal(await page.$eval('#content > .view.active', (e) => e.dataset.view), 'game');
    assert.deepEqual((await calls(page, 'install')).map((c) => [c.id, c.force]), [['a', true]]);
    await ctx.close();
  });

  it('shows no games installed and the about figures', async () => {
    const { page, ctx } = await openPage({ replies: { get_info: { value: info({ server: 'https://cdn.morvanta.test' }) } } });
    await openSettings(page, 'games');
    assert.equal(await text(page, '#setGames .empty-note'), 'No games installed yet.');
    await page.click('#settings .set-nav [data-pane="about"]');
    assert.equal(await text(page, '#abVer'), 'Version 0.3.5');
    assert.equal(await text(page, '#abServer'), 'https://cdn.morvanta.test');
    assert.equal(await text(page, '#abNet'), 'Connected');
    await page.click('#btnSelfCheck');
    await page.clock.runFor(10);
    assert.deepEqual(await toasts(page), [':You have the latest launcher (v0.3.5)']);
    await ctx.close();
  });
});

describe('notifications', () => {
  const ch = (v) => [{ id: 'live', name: 'Live', version: v, manifest: '/m' }];
  it('puts update notices first, counts unread ones and marks all read', async () => {
    const inf = info({ games: { a: installedGame('1.0.0'), b: installedGame('1.0.0') } });
    const { page, ctx } = await openPage({
      replies: {
        get_info: { value: inf },
        get_catalog: catalogOf([game('a', { name: 'A', channels: ch('1.1.0') }), game('b', { name: 'B', channels: ch('2.0.0') })],
          { notices: [{ id: 'n1', title: 'Maintenance', body: 'Tonight', date: '2026-12-01T11:59:30Z' }] }),
        install: { error: 'held' },
      },
    });
    assert.equal(await text(page, '#bellBadge'), '3');
    const rows = () => page.$$eval('#bellBody .nt-row', (r) => r.map((x) => [x.querySelector('b').textContent, x.classList.contains('unread'), x.dataset.go || '', (x.querySelector('.nt-age') || {}).textContent || '']));
    assert.deepEqual(await rows(), [
      ['B v2.0.0 is ready to download', true, 'b', ''],
      ['A v1.1.0 is ready to download', true, 'a', ''],
      ['Maintenance', true, '', '1m'],
    ]);
    await page.click('#btnBell');
    await page.click('#bellClear');
    assert.deepEqual(await calls(page, 'save_settings'), [{ patch: { read_notices: ['upd-b-2.0.0', 'upd-a-1.1.0', 'n1'] } }]);
    assert.equal(await page.$eval('#bellBadge', (e) => e.hidden), true);
    // Nothing left to mark: the link goes, and comes back with the next unread notice.
    assert.equal(await page.$eval('#bellClear', (e) => e.hidden), true);
    // A newer version of a game brings its notice back as unread.
    await reply(page, 'get_catalog', catalogOf([game('a', { name: 'A', channels: ch('1.2.0') }), game('b', { name: 'B', channels: ch('2.0.0') })],
      { notices: [{ id: 'n1', title: 'Maintenance', date: '2026-12-01T11:59:30Z' }] }));
    await page.clock.runFor(600000);
    assert.equal(await text(page, '#bellBadge'), '1');
    assert.deepEqual((await rows()).map((r) => r[1]), [false, true, false]);
    assert.equal(await page.$eval('#bellClear', (e) => e.hidden), false);
    await page.click('#bellBody .nt-row[data-go="a"]');
    assert.equal(await page.$eval('#content > .view.active', (e) => e.dataset.view), 'game');
    await ctx.close();
  });

  it('writes ages and shows an empty list', async () => {
    const notices = [
      ['2026-12-01T07:00:00Z', '5h'], ['2026-12-01T11:59:30Z', '1m'], ['2026-12-01T13:00:00Z', '1m'],
      ['2026-11-28T12:00:00Z', '3d'], ['2026-12-01T11:20:00Z', '40m'], ['not a date', ''], ['', ''],
    ].map(([date, age], i) => ({ id: 'n' + i, title: 'T' + i, date, age }));
    const { page, ctx } = await openPage({ replies: { get_catalog: catalogOf([], { notices }) } });
    const ages = await page.$$eval('#bellBody .nt-row', (r) => r.map((x) => (x.querySelector('.nt-age') || {}).textContent || ''));
    assert.deepEqual(ages, notices.map((n) => n.age));
    await ctx.close();
    const empty = await openPage({});
    assert.equal(await text(empty.page, '#bellBody'), 'No notifications.');
    assert.equal(await empty.page.$eval('#bellBadge', (e) => e.hidden), true);
    assert.equal(await empty.page.$eval('#bellClear', (e) => e.hidden), true, 'nothing to mark read');
    await empty.ctx.close();
  });
});

describe('launcher-update lock', () => {
  const available = { value: { available: true, current: '0.3.5', version: '0.3.6', mandatory: false, notes: '', size: 1 } };

  it('locks the page while the new launcher downloads', async () => {
    const { page, ctx } = await openPage({
      replies: {
        get_info: { value: info({ games: { g: installedGame('1.0.0') } }) },
        get_catalog: catalogOf([game('g'), game('h')]),
        self_update_check: { value: { available: false, current: '0.3.5' } },
        self_update_download: { hold: true },
      },
      hash: '#in:g',
    });
    await emit(page, 'mv-progress', { id: 'h', phase: 'downloading', done: 1, total: 4, speed: 0, files: 0, files_total: 1 });
    await page.click('#gear');
    await page.click('#gearMenu [data-gact="uninstall"]');
    assert.equal(await page.$eval('#confirm', (e) => e.hidden), false);
    await reply(page, 'self_update_check', available);
    await page.clock.runFor(600000);
    assert.equal(await page.$eval('#app', (e) => e.classList.contains('locked')), true);
    assert.equal(await page.$eval('#confirm', (e) => e.hidden), true, 'the lock closes the question unanswered');
    assert.equal(await text(page, '#lockTitle'), 'Launcher update required');
    assert.equal(await text(page, '#lockText'), 'v0.3.5 → v0.3.6. Downloading the new launcher…');
    assert.equal(await page.$eval('#lockProg', (e) => e.hidden), false);
    await emit(page, 'mv-self-progress', { done: 30, total: 120 });
    assert.equal(await page.$eval('#lockProg i', (e) => e.style.width), '25%');
    assert.equal(await page.$eval('#topNav', (e) => getComputedStyle(e).visibility), 'hidden');
    assert.equal(await page.$eval('#btnMin', (e) => getComputedStyle(e).visibility), 'visible');

    await ctx.close();
  });

  it('polls up to fifty times, then shows the program\'s refusal; toasts stay above the lock', async () => {
    const { page, ctx } = await openPage({
      replies: {
        get_info: { value: info({ games: { g: installedGame('1.0.0') } }) },
        get_catalog: catalogOf([game('g'), game('h')]),
        self_update_check: { value: { available: false, current: '0.3.5' } },
        self_update_download: { value: null },
        self_update_apply: { error: 'Pause or finish the downloads first.' },
      },
    });
    await emit(page, 'mv-progress', { id: 'h', phase: 'downloading', done: 1, total: 4, speed: 0, files: 0, files_total: 1 });
    await reply(page, 'get_info', { value: info({ jobs: ['h'] }) });
    await reply(page, 'self_update_check', available);
    await openSettings(page, 'about');
    await page.click('#btnSelfCheck');
    await page.clock.runFor(5);
    assert.equal(await text(page, '#lockTitle'), 'Installing launcher v0.3.6');
    assert.equal(await text(page, '#lockText'), 'The launcher restarts in a moment.');
    assert.deepEqual(await calls(page, 'pause'), [{ id: 'h' }]);
    await page.clock.runFor(200 * 60);
    assert.equal((await calls(page, 'get_info')).length, 1 + 50);
    assert.equal((await calls(page, 'self_update_apply')).length, 1);
    assert.equal(await text(page, '#lockTitle'), 'Launcher update failed');
    assert.equal(await text(page, '#lockText'), 'Pause or finish the downloads first.');
    assert.equal(await page.$eval('#lockRetry', (e) => e.hidden), false);
    assert.equal(await page.$eval('#lockProg', (e) => e.hidden), true);
    // Locked: no automatic update, no catalog refresh, the lock never lifts by itself.
    await reply(page, 'self_update_check', { value: { available: false, current: '0.3.5' } });
    await page.clock.runFor(600000);
    assert.equal((await calls(page, 'get_catalog')).length, 1);
    assert.equal(await text(page, '#lockTitle'), 'Launcher update failed');
    // Try again runs a manual check; with no update the page stays locked and says nothing.
    await page.click('#lockRetry');
    await page.clock.runFor(5);
    assert.deepEqual(await toasts(page), []);
    await reply(page, 'self_update_check', { error: 'server answered 503 for /api/v1/launcher.json' });
    await page.click('#lockRetry');
    await page.clock.runFor(5);
    assert.deepEqual(await toasts(page), ['bad:server answered 503 for /api/v1/launcher.json']);
    const [toastZ, lockZ, toastTop] = await page.evaluate(() => {
      const t = document.querySelector('#toasts .toast').getBoundingClientRect();
      const top = document.elementFromPoint(t.left + t.width / 2, t.top + t.height / 2);
      return [+getComputedStyle(document.getElementById('toasts')).zIndex, +getComputedStyle(document.getElementById('lock')).zIndex, !!top.closest('.toast')];
    });
    assert.ok(toastZ > lockZ && toastTop, 'toast above the lock');
    await ctx.close();
  });

  it('applies at once when no job runs', async () => {
    const { page, ctx } = await openPage({
      replies: { self_update_check: available, self_update_download: { value: null }, self_update_apply: { hold: true } },
    });
    await page.clock.runFor(5);
    assert.equal((await calls(page, 'get_info')).length, 2);
    assert.equal((await calls(page, 'self_update_apply')).length, 1);
    assert.equal(await text(page, '#lockTitle'), 'Installing launcher v0.3.6');
    await ctx.close();
  });
});

describe('game page documents', () => {
  const notes = [
    { version: '1.2.0', date: '2026-11-24', title: 'Storm', sections: [{ name: 'New', items: ['a', 'b', 'c', 'd', 'e'] }, { name: 'Fixes', items: ['f'] }] },
    { version: '1.1.0', date: 'someday' },
  ];
  const open = (g, fetches, extra = {}) => openPage({
    replies: { get_catalog: { value: { catalog: { games: [g], ...extra }, offline: !!extra.offline } }, fetch_json: { byUrl: fetches } },
    hash: '#in:' + g.id,
  });
  const cols = (page) => page.$eval('#gGrid', (e) => e.style.gridTemplateColumns);

  it('loads patch notes once and shows the latest-update tile', async () => {
    const { page, ctx } = await open(game('g', { notes: '/n', status: '/s' }), { '/n': { value: notes }, '/s': { value: { online: true, players: 0 } } });
    assert.equal(await text(page, '#tPatch .tile-big'), 'v1.2.0 · Storm');
    assert.deepEqual(await page.$$eval('#tPatch li', (l) => l.map((x) => x.textContent)), ['a', 'b', 'c', 'd']);
    assert.deepEqual(await page.$$eval('#notesList button', (l) => l.map((x) => x.textContent)), ['v1.2.0 · StormNovember 24, 2026', 'v1.1.0someday']);
    await page.click('#toNotes');
    assert.equal(await page.$eval('#gTabs .on', (e) => e.dataset.p), 'notes');
    await page.click('#notesList button[data-i="1"]');
    assert.equal(await text(page, '#notesBody'), 'v1.1.0someday');
    assert.equal(await text(page, '#tStatus .figs'), 'Players online0');
    assert.equal(await cols(page), 'repeat(2, minmax(0px, 1fr))');
    await page.click('#topNav [data-view="home"]');
    await page.click('#sbGames [data-go="g"]');
    await page.clock.runFor(60000);
    const fetched = (await calls(page, 'fetch_json')).map((c) => c.url);
    assert.deepEqual(fetched, ['/n', '/s', '/s', '/s']);
    await ctx.close();
  });

  it('covers missing and failing documents', async () => {
    const cases = [
      { name: 'no notes', g: { status: '/s' }, f: { '/s': { value: { online: false } } }, tabs: ['overview'], status: 'Server statusOffline', cols: 1 },
      { name: 'notes not a list', g: { notes: '/n' }, f: { '/n': { value: { version: 1 } } }, tabs: ['overview', 'notes'], body: 'No patch notes yet.', cols: 1 },
      { name: 'notes fail', g: { notes: '/n' }, f: { '/n': { error: 'server answered 404 for /n' } }, tabs: ['overview', 'notes'], body: 'No patch notes yet.', cols: 1 },
      { name: 'status fails', g: { status: '/s' }, f: { '/s': { error: 'x' } }, tabs: ['overview'], statusHidden: true, cols: 1 },
      { name: 'offline: no status request', g: { status: '/s' }, f: {}, extra: { offline: true }, tabs: ['overview'], statusHidden: true, fetches: 0 },
      { name: 'full status', g: { status: '/s' }, f: { '/s': { value: { online: true, region: 'EU', players: 1284, message: 'Smooth <b>seas</b>' } } },
        status: 'Server statusOnlineRegionEUPlayers online1,284Smooth <b>seas</b>' },
      { name: 'event with both tiles', g: { notes: '/n', status: '/s', event: { title: 'E', text: 'T', ends: '2026-12-04T02:05:30Z' } },
        f: { '/n': { value: notes }, '/s': { value: { online: true } } }, cols: 3, event: 'Ends in 2d 14h 05m · T' },
      { name: 'event without end', g: { event: { title: 'E', text: 'Forever' } }, f: {}, cols: 1, event: 'Forever' },
      { name: 'event already over', g: { event: { title: 'E', text: 'T', ends: '2026-12-01T11:00:00Z' } }, f: {}, cols: 1, event: null },
      { name: 'news tab', g: {}, f: {}, extra: { news: [{ game: 'g', title: 'N1' }, { title: 'Studio' }] }, tabs: ['overview', 'gnews'] },
    ];
    for (const c of cases) {
      const { page, ctx } = await open(game('g', c.g), c.f, c.extra);
      await page.clock.runFor(10);
      if (c.tabs) assert.deepEqual(await page.$$eval('#gTabs [data-p]', (b) => b.map((x) => x.dataset.p)), c.tabs, c.name);
      if (c.body) assert.equal(await text(page, '#notesBody'), c.body, c.name);
      if (c.status) assert.equal(await text(page, '#tStatus'), c.status, c.name);
      if (c.status === 'Server statusOffline') assert.ok(await page.$eval('#tStatus .pill', (e) => e.classList.contains('off')));
      if (c.statusHidden) assert.equal(await page.$eval('#tStatus', (e) => e.hidden), true, c.name);
      if (c.cols) assert.equal(await cols(page), `repeat(${c.cols}, minmax(0px, 1fr))`, c.name);
      if (c.fetches !== undefined) assert.equal((await calls(page, 'fetch_json')).length, c.fetches, c.name);
      if (c.event !== undefined) {
        const ev = await page.$('.t-event .evt-line');
        assert.equal(ev && (await ev.textContent()), c.event, c.name);
      }
      if (c.name === 'event with both tiles') {
        await page.clock.runFor(60000);
        assert.equal(await text(page, '#evtLeft'), '2d 14h 04m');
      }
      await ctx.close();
    }
  });

  it('offers channels in the version menu and disables what needs an installed game', async () => {
    const one = [{ id: 'live', name: 'Live', version: '1', manifest: '/m' }];
    for (const [channels, caret, label, verOff] of [[one, 0, 'Live', true], [[], 0, '—', true],
      [[...one, { id: 'ptr', name: 'PTR', version: '2', manifest: '/p' }], 1, 'Live', false]]) {
      const { page, ctx } = await open(game('g', { channels }), {});
      assert.equal(await page.$$eval('#verSel .caret', (c) => c.length), caret);
      assert.equal(await text(page, '#verSel b'), label);
      assert.equal(await page.$eval('#verSel', (e) => e.disabled), verOff);
      assert.deepEqual(await page.$$eval('#gearMenu [data-gact]', (b) => b.map((x) => x.disabled)), [true, true, true]);
      if (!verOff) {
        assert.deepEqual(await page.$$eval('#verMenu button', (b) => b.map((x) => x.textContent + (x.classList.contains('on') ? '*' : ''))), ['Livev1*', 'PTRv2']);
      }
      await ctx.close();
    }
  });
});
