'use strict';
// Boot, offline state, refresh, navigation, preview mode, dates and a hostile catalog.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { useBrowser, info, game, installedGame, catalogOf, text, calls } = require('./harness');

const openPage = useBrowser();

const hasClass = (page, sel, c) => page.$eval(sel, (e, c) => e.classList.contains(c), c);
const activeView = (page) => page.$eval('#content > .view.active', (e) => e.dataset.view);

describe('boot and offline', () => {
  it('shows the failure on the boot overlay and boots again from Try again', async () => {
    const { page, ctx, errors } = await openPage({ replies: { get_info: { error: 'no connection to the Morvanta server (refused)' } } });
    assert.ok(await hasClass(page, '#app', 'boot-fail'));
    assert.ok(await hasClass(page, '#app', 'loading'));
    assert.equal(await text(page, '#bootMsg'), 'Could not reach the Morvanta server (refused).');
    await page.evaluate(() => { window.__fake.replies.get_info = { value: { version: '0.3.5', settings: {}, games: {}, running: [], jobs: [] } }; });
    await page.click('#bootRetry');
    await page.clock.runFor(50);
    assert.equal(await hasClass(page, '#app', 'loading'), false);
    assert.equal(await hasClass(page, '#app', 'boot-fail'), false);
    assert.equal(await text(page, '#sbGames'), 'No games yet.');
    assert.deepEqual(errors, []);
    await ctx.close();
  });

  it('says in one sentence why the start failed, with the detail once', async () => {
    const cases = [
      ['no connection to the Morvanta server (Could not connect to server)', 'Could not reach the Morvanta server (Could not connect to server).'],
      ['server answered 503 for https://cdn.example.com/api/v1/catalog.json', 'The Morvanta server could not send the games (it answered 503).'],
      ['bad json from https://cdn.example.com/api/v1/catalog.json: unexpected end', 'The Morvanta server sent a game list that could not be read (unexpected end).'],
      ['the catalog cache is unreadable', 'Could not reach the Morvanta server: the catalog cache is unreadable'],
    ];
    for (const [err, want] of cases) {
      const { page, ctx } = await openPage({ replies: { get_catalog: { error: err } } });
      assert.equal(await text(page, '#bootMsg'), want, err);
      await ctx.close();
    }
  });

  it('goes offline with the cached catalog and back online on Retry', async () => {
    const catalog = { games: [game('g')] };
    const { page, ctx } = await openPage({
      replies: {
        get_info: { value: info({ games: { g: installedGame('1.0.0') } }) },
        get_catalog: { value: { catalog, offline: true, error: 'no connection' } },
      },
    });
    assert.ok(await hasClass(page, '#banner', 'show'));
    assert.ok(await hasClass(page, '#banner', 'warn'));
    assert.match(await text(page, '#banner'), /^Offline.*playing waits until the link is back\.Retry$/);
    assert.equal(await text(page, '#hudLinkTxt'), 'LINK LOST');
    assert.ok(await hasClass(page, '#hudLink', 'off'));
    assert.equal(await text(page, '#sbGames [data-status]'), 'Offline');
    assert.equal(await page.$eval('#vLibrary [data-libbtn]', (b) => b.disabled), true);
    // Offline: no automatic update and no server-status request.
    assert.equal((await calls(page, 'install')).length, 0);

    await page.evaluate(() => { window.__fake.replies.get_catalog = { value: { catalog: { games: [{ id: 'g', name: 'G', channels: [{ id: 'live', version: '1.0.0' }] }] }, offline: false } }; });
    await page.click('#bnRetry');
    await page.clock.runFor(50);
    assert.equal(await hasClass(page, '#banner', 'show'), false);
    assert.equal(await text(page, '#hudLinkTxt'), 'LINK OK');
    assert.equal(await text(page, '#sbGames [data-status]'), 'v1.0.0');
    assert.equal(await text(page, '#hudFoot'), 'MORVANTA // GAME LINK // V0.3.5');
    await ctx.close();
  });

  it('refreshes the catalog every ten minutes without re-reading info, and registers a game font once', async () => {
    const catalog = { games: [game('g', { font: 'assets/fonts/Halcyone-Regular-latin.woff2' })] };
    const { page, ctx } = await openPage({ replies: { get_catalog: { value: { catalog, offline: false } } } });
    await page.clock.runFor(2000);
    const fonts = () => page.evaluate(() => [...document.fonts].filter((f) => f.family.replace(/"/g, '') === 'gw-g').length);
    assert.equal(await fonts(), 1);
    await page.clock.runFor(600000);
    await page.clock.runFor(600000);
    assert.equal((await calls(page, 'get_catalog')).length, 3);
    assert.equal((await calls(page, 'get_info')).length, 1);
    assert.equal((await calls(page, 'self_update_check')).length, 3);
    assert.equal(await fonts(), 1);
    await ctx.close();
  });

  describe('game fonts on later catalog loads', () => {
    const A = 'assets/fonts/Halcyone-Regular-latin.woff2';
    const B = 'assets/fonts/Halcyone-Regular-latin-ext.woff2';
    // Each font load the page starts, by source; settled() waits for them all.
    function watchFonts() {
      const loads = [];
      window.__fontLoads = loads;
      const Real = window.FontFace;
      window.FontFace = class extends Real {
        constructor(family, src, d) {
          super(family, src, d);
          this.__src = String(src);
        }
        load() {
          const p = super.load();
          loads.push(p.catch(() => {}));
          return p;
        }
      };
    }
    const cases = [
      // [first font, later font, failing first loads, requests wanted, source in use after]
      ['a font that loads is not loaded again', A, A, 0, 1, A],
      ['a font that failed is tried again', A, A, 1, 2, A],
      ['a changed font replaces the old one', A, B, 0, 2, B],
      ['a changed font that fails leaves the old one and is tried again', A, B, 0, 3, A, true],
    ];
    for (const [name, first, later, failFirst, wantRequests, wantSrc, laterFails] of cases) {
      it(name, async () => {
        let requests = 0;
        const { page, ctx } = await openPage({
          replies: { get_catalog: catalogOf([game('g', { font: first })]) },
          setup: async (p) => {
            await p.addInitScript(watchFonts);
            await p.route(/\/assets\/fonts\/Halcyone-Regular-latin(-ext)?\.woff2$/, (route) => {
              requests++;
              const fail = requests <= failFirst || (laterFails && route.request().url().endsWith(later));
              return fail ? route.abort() : route.continue();
            });
          },
        });
        const settled = () => page.evaluate(() => Promise.all(window.__fontLoads).then(() => window.__fontLoads.length));
        assert.equal(await settled(), 1);
        await page.evaluate((f) => { window.__fake.replies.get_catalog.value.catalog.games[0].font = f; }, later);
        await page.clock.runFor(600000);
        await settled();
        await page.clock.runFor(600000);
        await settled();
        assert.equal(requests, wantRequests);
        const inUse = await page.evaluate(() => [...document.fonts].filter((f) => f.family.replace(/"/g, '') === 'gw-g').map((f) => f.__src));
        assert.deepEqual(inUse, [`url("${new URL(wantSrc, page.url()).href}")`]);
        await ctx.close();
      });
    }
  });

  it('treats a catalog that is null or not an object as empty', async () => {
    for (const catalog of [null, 'nope', [1, 2], { games: 'x', news: {}, slides: 7 }]) {
      const { page, ctx, errors } = await openPage({ replies: { get_catalog: { value: { catalog, offline: false } } } });
      assert.equal(await hasClass(page, '#app', 'loading'), false, JSON.stringify(catalog));
      assert.equal(await text(page, '#sbGames'), 'No games yet.');
      assert.equal(await page.$('#featured'), null);
      assert.deepEqual(errors, []);
      await ctx.close();
    }
  });
});

describe('navigation and preview', () => {
  it('falls back to home for targets that are neither a view nor a game', async () => {
    const catalog = { games: [game('g')] };
    for (const hash of ['#in:nothere', '#in:game', '#in:%22%5D']) {
      const { page, ctx } = await openPage({ replies: { get_catalog: { value: { catalog, offline: false } } }, hash });
      assert.equal(await activeView(page), 'home', hash);
      await ctx.close();
    }
    const { page, ctx } = await openPage({ replies: { get_catalog: { value: { catalog, offline: false } } }, hash: '#in:news!' });
    assert.equal(await activeView(page), 'news');
    assert.ok(await page.$eval('html', (e) => e.classList.contains('instant')));
    await page.click('#sbGames [data-go="g"]');
    assert.equal(await activeView(page), 'game');
    assert.ok(await hasClass(page, '#sbGames [data-go="g"]', 'active'));
    // The game leaves the catalog at the next refresh: the page goes home.
    await page.evaluate(() => { window.__fake.replies.get_catalog = { value: { catalog: { games: [] }, offline: false } }; });
    await page.clock.runFor(600000);
    assert.equal(await activeView(page), 'home');
    await ctx.close();
  });

  it('runs on preview data without a bridge', async () => {
    const { page, ctx, errors } = await openPage({ bridge: false, hash: '#in:dunehollow:notes!' });
    await page.clock.runFor(100);
    assert.equal(await text(page, '#sbVer'), 'Launcher v0.3.5');
    assert.equal(await text(page, '#sbGames [data-status]'), 'Update required');
    assert.equal(await text(page, '#gsTitle'), 'Update required · v0.9.15');
    assert.equal(await text(page, '#gsRight'), 'installed v0.9.14');
    assert.equal(await page.$eval('#gTabs .on', (e) => e.dataset.p), 'notes');
    assert.match(await text(page, '#notesBody'), /^v0\.9\.15 · SandstormNovember 24, 2026New/);
    assert.equal(await text(page, '#tStatus .figs'), 'RegionEU CentralPlayers online1,284');
    assert.equal(await text(page, '#evtLeft'), '2d 14h 24m');
    assert.equal(await text(page, '#bellBadge'), '2');
    // The automatic update of the demo game is refused in preview.
    assert.equal(await text(page, '#toasts .toast .tm'), 'preview only');
    assert.equal(await page.$$eval('#featured .slide', (s) => s.length), 2);
    assert.deepEqual(errors, []);
    await ctx.close();
  });
});

describe('featured carousel', () => {
  it('advances every seven seconds and restarts from a clicked dot', async () => {
    const slides = [1, 2, 3].map((i) => ({ title: 'S' + i, cta: 'Go', game: 'g' }));
    const { page, ctx } = await openPage({ replies: { get_catalog: { value: { catalog: { games: [game('g')], slides }, offline: false } } } });
    const shown = () => page.$eval('#featured .slide.on h1', (e) => e.textContent);
    assert.equal(await shown(), 'S1');
    await page.clock.runFor(7000);
    assert.equal(await shown(), 'S2');
    await page.clock.runFor(7000);
    assert.equal(await shown(), 'S3');
    await page.clock.runFor(7000);
    assert.equal(await shown(), 'S1');
    await page.clock.runFor(5000);
    await page.click('#featured .ft-dot[data-i="1"]');
    await page.clock.runFor(5000);
    assert.equal(await shown(), 'S2');
    await page.clock.runFor(2100);
    assert.equal(await shown(), 'S3');
    await page.click('#featured .slide.on .btn');
    assert.equal(await activeView(page), 'game');
    await ctx.close();
  });
});

describe('dates', () => {
  const catalog = {
    games: [game('g', { notes: '/n' })],
    news: [
      { game: 'g', tag: 'Update', date: '2026-11-25', title: 'A' },
      { tag: 'Studio', date: '2026-11-25T23:30:00Z', title: 'B' },
      { tag: 'Odd', date: 'next week', title: 'C' },
    ],
    notices: [{ id: 'n1', title: 'T', date: '2026-12-01T07:00:00Z' }],
  };
  const notes = [{ version: '1.0.0', date: '2026-11-24', sections: [] }];
  for (const [tz, studioDay] of [['America/Los_Angeles', 'Nov 25'], ['Asia/Tokyo', 'Nov 26']]) {
    it(`shows date-only values as that calendar day in ${tz}`, async () => {
      const { page, ctx } = await openPage({
        timezoneId: tz,
        replies: { get_catalog: { value: { catalog, offline: false } }, fetch_json: { byUrl: { '/n': { value: notes } } } },
        hash: '#in:news',
      });
      const metas = await page.$$eval('#newsGrid .nmeta', (els) => els.map((e) => e.children[1].textContent));
      assert.deepEqual(metas, ['Update · Nov 25', 'Studio · ' + studioDay, 'Odd · next week']);
      assert.equal(await text(page, '#bellBody .nt-age'), '5h');
      await page.click('#sbGames [data-go="g"]');
      await page.clock.runFor(50);
      assert.equal(await text(page, '#notesList button span'), 'November 24, 2026');
      await ctx.close();
    });
  }
});

describe('hostile catalog', () => {
  it('shows catalog text as text and keeps hostile values out of styles and sources', async () => {
    const evil = '<img src=x onerror="window.__pwned=1">';
    const catalog = {
      games: [
        game('a"]<b>', {
          name: evil, genre: '<script>window.__pwned=2</script>', blurb: evil, wordmark: [evil, { x: 1 }],
          accent: 'red; background: url(javascript:alert(1))', font: 'javascript:alert(1)',
          icon: 'javascript:alert(1)', cover: 'https://img.example/a.jpg") ; background: red; x("', hero: '  ',
          event: { title: evil, text: evil, ends: 'whenever' },
        }),
        game('__proto__', { name: 'Proto', channels: 'not a list' }),
        { id: 42, name: 'Numbered', channels: [{ id: 'live', version: 3 }] },
        { name: 'No id' },
        'not an object',
      ],
      news: [{ title: evil, body: evil, image: 'data:image/png;base64,AAAA', url: 'javascript:alert(1)', game: evil }],
      notices: [{ id: 'x', title: evil, body: evil }, { title: 'no id' }],
      slides: [{ title: evil, image: 'javascript:alert(1)', cta: 'Go', url: 'https://example.com/' }],
      coming_soon: [{ name: evil, text: evil }],
    };
    const { page, ctx, errors } = await openPage({ replies: { get_catalog: { value: { catalog, offline: false } } } });
    await page.clock.runFor(500);
    await page.click('#sbGames .sb-game');
    await page.clock.runFor(500);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.$$eval('[onerror], script:not([src])', (e) => e.length), 0);
    assert.equal(await page.$eval('#sbGames .sb-game b', (e) => e.textContent), evil);
    assert.equal(await page.$eval('.g-wm .wm', (e) => e.textContent), evil);
    assert.equal(await page.$$eval('#sbGames .sb-game', (e) => e.length), 3);
    const wm = await page.$eval('.g-wm .wm', (e) => [e.style.getPropertyValue('--gacc'), e.style.fontFamily]);
    assert.equal(wm[0], 'var(--brand)');
    assert.match(wm[1], /^gw-a\\"\\]\\<b\\>, var\(--disp\)$/);
    const bgs = await page.$$eval('*', (els) => els.map((e) => e.style.backgroundImage).filter(Boolean));
    assert.deepEqual(bgs, ['url("https://img.example/a.jpg%22)%20;%20background:%20red;%20x(%22")']);
    assert.equal(await page.$$eval('img[src^="javascript"], img[src^="data"]', (e) => e.length), 0);
    assert.equal(await page.$('.t-event'), null, 'an end that does not parse counts as over');
    assert.equal(await text(page, '#bellBody .nt-main b'), evil);
    assert.equal(await text(page, '#vHome .gcard.soon .gc-name'), evil);
    assert.deepEqual(errors, []);
    await ctx.close();
  });
});

describe('window, links and motion', () => {
  it('sends window requests through the bridge and links through open_url', async () => {
    const catalog = { games: [game('g')], news: [{ title: 'N', url: 'https://morvanta.test/n' }, { title: 'Bad', url: 'ftp://x' }] };
    const { page, ctx } = await openPage({
      replies: { get_catalog: { value: { catalog, offline: false } }, hide_to_tray: { error: 'no tray' }, open_url: { error: 'only https links' } },
      hash: '#in:news',
    });
    await page.click('#btnMin');
    await page.click('#btnClose');
    await page.clock.runFor(10);
    const names = await page.evaluate(() => window.__fake.calls.map((c) => c[0]).filter((n) => /^host\.|hide_to_tray/.test(n)));
    assert.deepEqual(names, ['host.minimise', 'hide_to_tray', 'host.hide']);
    await page.click('#newsGrid .ncard:nth-child(2)');
    await page.clock.runFor(10);
    assert.deepEqual(await calls(page, 'open_url'), [{ url: 'ftp://x' }]);
    assert.equal(await text(page, '#toasts .tm'), 'only https links');
    await ctx.close();
  });

  it('closes the settings modal with Escape and its backdrop, never the question', async () => {
    const { page, ctx } = await openPage({ replies: { get_catalog: { value: { catalog: { games: [game('g')] }, offline: false } } } });
    for (const close of [() => page.keyboard.press('Escape'), () => page.mouse.click(5, 300)]) {
      await page.click('.sb-foot [data-open]');
      assert.equal(await page.$eval('#settings', (e) => e.hidden), false);
      await close();
      assert.equal(await page.$eval('#settings', (e) => e.hidden), true);
    }
    await ctx.close();
  });

  it('reduce motion stops element animations and generated decorations; instant stops all', async () => {
    const catalog = { games: [game('g')] };
    const probe = (page) => page.evaluate(() => {
      const dur = (sel, pseudo) => getComputedStyle(document.querySelector(sel), pseudo).animationDuration;
      const tr = (sel, pseudo) => getComputedStyle(document.querySelector(sel), pseudo).transitionDuration;
      return [dur('#vGame'), dur('.lock-mark'), tr('.toggle', '::after'), getComputedStyle(document.querySelector('.lock-mark')).animationName];
    });
    const motion = await openPage({ replies: { get_catalog: { value: { catalog, offline: false } } }, hash: '#in:g' });
    assert.deepEqual(await probe(motion.page), ['0s', '0s', '0s', 'pulse']);
    await motion.page.click('#btnSettings');
    await motion.page.click('[data-set="reduce_motion"]');
    assert.deepEqual(await probe(motion.page), ['0.35s', '1.6s', '0.22s', 'pulse']);
    await motion.ctx.close();
    const instant = await openPage({ replies: { get_catalog: { value: { catalog, offline: false } } }, hash: '#in:g!' });
    assert.equal((await probe(instant.page))[3], 'none');
    await instant.ctx.close();
  });
});
