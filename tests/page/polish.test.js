'use strict';
// What a player must never see: unreadable controls, the engine's broken-image
// mark, names broken in the middle of a word, see-through or cut menus, and
// states that say the wrong thing.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { useBrowser, info, game, installedGame, CHANNELS, catalogOf, calls } = require('./harness');

const openPage = useBrowser();

const fontsReady = (page) => page.evaluate(() => document.fonts.ready.then(() => true));
// Polls a page condition while letting the page's fake clock move on.
async function until(page, fn, arg, what) {
  const end = Date.now() + 60000;
  for (;;) {
    if (await page.evaluate(fn, arg)) return;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await page.clock.runFor(20);
    await new Promise((r) => setImmediate(r));
  }
}
// Relative luminance of a computed CSS colour (alpha composited over black).
const LUMA = `(c) => {
  const m = c.match(/[\\d.]+/g).map(Number);
  const a = m.length > 3 ? m[3] : 1;
  const lin = (v) => { v = (v * a) / 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
  return 0.2126 * lin(m[0]) + 0.7152 * lin(m[1]) + 0.0722 * lin(m[2]);
}`;

describe('pictures that fail to load', () => {
  const BAD = '/missing/pic.png';
  const GOOD = 'assets/logo.png';
  const catalog = (pic) => ({
    games: [game('g', { name: 'Gamma', accent: '#40ff8a', icon: pic, cover: pic, hero: pic,
      event: { title: 'Raid', text: 'Go.', image: pic } })],
    slides: [{ image: pic, title: 'Slide', game: 'g' }],
    news: [{ game: 'g', tag: 'Update', date: '2026-11-24', title: 'Patch', body: 'Fixes.', image: pic }],
  });
  // Where each picture shows: the view, the element, and how it is drawn.
  const places = [
    ['sidebar icon', '', '#sbGames .sb-ico', 'img'],
    ['library icon', '#in:library', '#vLibrary .lib-ico', 'img'],
    ['home cover', '', '#vHome .cover-img', 'bg'],
    ['carousel slide', '', '#vHome .slide-img', 'bg'],
    ['news picture', '', '#vHome .nimg', 'bg'],
    ['game page hero', '#in:g', '#vGame .g-hero-img', 'bg'],
    ['event tile', '#in:g', '#vGame .t-event', 'bg'],
  ];
  for (const [name, hash, sel, kind] of places) {
    it(`shows the page's stand-in in the accent colour, not the engine's mark: ${name}`, async () => {
      for (const [pic, broken] of [[BAD, true], [GOOD, false], ['', true]]) {
        const { page, ctx } = await openPage({ replies: { get_catalog: catalogOf(catalog(pic).games, catalog(pic)) }, hash: (hash || '#') + '!' });
        const probe = ([s, k]) => {
          const el = document.querySelector(s);
          if (!el) return null;
          if (k === 'img' && el.tagName === 'IMG') return el.complete && el.naturalWidth > 0 ? 'picture' : el.complete ? 'engine-mark' : null;
          const stood = el.classList.contains(k === 'img' ? 'no-img' : 'img-fail');
          if (stood) return 'stand-in';
          return k === 'bg' && el.style.backgroundImage ? 'picture?' : null;
        };
        if (broken) {
          await until(page, (a) => { const e = document.querySelector(a[0]); return !!e && (e.classList.contains('no-img') || e.classList.contains('img-fail')); },
            [sel, kind], `${name} stand-in`);
          assert.equal(await page.evaluate(probe, [sel, kind]), 'stand-in', `${pic || 'no picture'}`);
          const look = await page.$eval(sel, (e) => ({ acc: getComputedStyle(e).getPropertyValue('--gacc').trim(), bg: getComputedStyle(e).backgroundImage }));
          assert.equal(look.acc, '#40ff8a');
          assert.match(look.bg, /gradient/, 'the stand-in is drawn');
        } else {
          if (kind === 'img') await until(page, (s) => { const e = document.querySelector(s); return !!e && e.complete; }, sel, name);
          else await page.clock.runFor(500);
          const got = await page.evaluate(probe, [sel, kind]);
          assert.ok(got === 'picture' || got === 'picture?', `a picture that loads stays: ${got}`);
        }
        // Nowhere on the page a picture the engine draws as broken.
        const brokenImgs = await page.$$eval('img', (els) => els.filter((e) => e.complete && e.naturalWidth === 0 && e.getAttribute('src')).map((e) => e.className));
        if (broken) await until(page, () => ![...document.images].some((e) => e.complete && e.naturalWidth === 0 && e.getAttribute('src')), null, 'no broken images');
        else assert.deepEqual(brokenImgs, []);
        await ctx.close();
      }
    });
  }
});

describe('server state in Settings › About', () => {
  const cases = [
    ['boot never reached the server', { get_catalog: { error: 'could not connect to the server' } }, 'Offline', true],
    ['the catalog came from the cache', { get_catalog: { value: { catalog: { games: [] }, offline: true, error: 'no route' } } }, 'Offline', true],
    ['the catalog came from the server', {}, 'Connected', false],
  ];
  for (const [name, replies, want, off] of cases) {
    it(`says ${want} when ${name}`, async () => {
      const { page, ctx } = await openPage({ replies });
      await page.click('#btnSettings');
      await page.click('#settings .set-nav [data-pane="about"]');
      const got = await page.$eval('#abNet', (e) => [e.textContent, e.classList.contains('off')]);
      assert.deepEqual(got, [want, off]);
      assert.equal(await page.$eval('#hudLinkTxt', (e) => e.textContent), off ? 'LINK LOST' : 'LINK OK');
      await ctx.close();
    });
  }
  it('follows the link while the pane is open', async () => {
    const { page, ctx } = await openPage({ replies: { get_catalog: { value: { catalog: { games: [] }, offline: true } } } });
    await page.click('#btnSettings');
    await page.evaluate(() => { window.__fake.replies.get_catalog.value.offline = false; });
    await page.$eval('#bnRetry', (b) => b.click()); // under the open modal
    await page.clock.runFor(50);
    assert.equal(await page.$eval('#abNet', (e) => e.textContent), 'Connected');
    await ctx.close();
  });
});

describe('the "When a game starts" selection', () => {
  it('is a dark box with light TechMono text and its own caret', async () => {
    const { page, ctx } = await openPage({});
    await page.click('#btnSettings');
    const look = await page.$eval('[data-set="on_launch"]', (e, luma) => {
      const L = eval(luma); // eslint-disable-line no-eval
      const cs = getComputedStyle(e);
      return { appearance: cs.appearance, box: L(cs.backgroundColor), text: L(cs.color), font: cs.fontFamily, caret: /caret/.test(cs.backgroundImage) };
    }, LUMA);
    assert.equal(look.appearance, 'none', 'not the engine\'s native control');
    assert.ok(look.box < 0.02, `dark box (luminance ${look.box})`);
    assert.ok(look.text > 0.8, `light text (luminance ${look.text})`);
    assert.match(look.font, /^"?TechMono/);
    assert.ok(look.caret, 'its own caret');
    await ctx.close();
  });

  // How the list opens: a press of the mouse, or a key on the focused control.
  const openers = [
    ['a mouse press', (page) => page.$eval('[data-set="on_launch"]', (e) => !e.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0 })))],
    ['Enter', async (page) => { await page.focus('[data-set="on_launch"]'); await page.keyboard.press('Enter'); return true; }],
    ['Space', async (page) => { await page.focus('[data-set="on_launch"]'); await page.keyboard.press(' '); return true; }],
  ];
  for (const [name, openIt] of openers) {
    it(`opens the page's own dark list on ${name}, and a choice saves`, async () => {
      const { page, ctx } = await openPage({});
      await page.click('#btnSettings');
      assert.equal(await openIt(page), true, 'the native list is not opened');
      const menu = await page.$eval('.sel-menu', (m, luma) => {
        const L = eval(luma); // eslint-disable-line no-eval
        const bg = getComputedStyle(m).backgroundColor;
        return { hidden: m.hidden, entries: [...m.querySelectorAll('button')].map((b) => [b.textContent, b.classList.contains('on')]), opaque: !/rgba/.test(bg), dark: L(bg) < 0.02 };
      }, LUMA);
      assert.deepEqual(menu, { hidden: false, entries: [['Hide to tray', true], ['Keep open', false], ['Close', false]], opaque: true, dark: true });
      await page.click('.sel-menu button:nth-child(2)');
      assert.equal(await page.$eval('[data-set="on_launch"]', (e) => e.value), 'keep');
      assert.equal(await page.$eval('.sel-menu', (m) => m.hidden), true);
      assert.deepEqual((await calls(page, 'save_settings')).map((c) => c.patch), [{ on_launch: 'keep' }]);
      assert.equal(await page.$eval('#settings', (e) => e.hidden), false, 'the settings stay open');
      await ctx.close();
    });
  }
});

describe('version menu and other floating panels', () => {
  const chans = (name2, ver2) => [CHANNELS[0], { ...CHANNELS[1], name: name2, version: ver2 }];
  const cases = [
    ['a long channel name', 'Public Test Realm (PTR)', '1.5.0-ptr3'],
    ['a long version string', 'PTR', '1.5.0-ptr3+build.20261213.nightly'],
    ['a name longer than the window has room for', 'Public Test Realm for the Very Brave Who Want Everything First Of All (PTR)', '1.5.0-ptr3'],
  ];
  for (const [name, chName, chVer] of cases) {
    it(`is opaque, as wide as its longest entry within the window, and keeps version case: ${name}`, async () => {
      const { page, ctx } = await openPage({ replies: { get_catalog: catalogOf([game('g', { channels: chans(chName, chVer) })]) }, hash: '#in:g!' });
      await fontsReady(page);
      await page.click('#verSel');
      const got = await page.$eval('#verMenu', (m) => {
        const oneLine = (el) => {
          const r = document.createRange();
          r.selectNodeContents(el);
          return new Set([...r.getClientRects()].filter((x) => x.width > 0).map((x) => Math.round(x.top))).size === 1;
        };
        const mr = m.getBoundingClientRect();
        const rows = [...m.querySelectorAll('button')].map((b) => ({
          name: b.querySelector('span').textContent, nameOneLine: oneLine(b.querySelector('span')),
          ver: b.querySelector('small').textContent, verOneLine: oneLine(b.querySelector('small')),
          verCase: getComputedStyle(b.querySelector('small')).textTransform,
          inside: b.querySelector('small').getBoundingClientRect().right <= mr.right + 0.5,
        }));
        return { bg: getComputedStyle(m).backgroundColor, right: mr.right, left: mr.left, width: document.documentElement.clientWidth, rows };
      });
      assert.doesNotMatch(got.bg, /rgba/, 'opaque');
      assert.ok(got.left >= 0 && got.right <= got.width - 8, `inside the window: ${got.left}..${got.right} of ${got.width}`);
      const long = got.rows[1];
      assert.equal(long.ver, 'v' + chVer);
      assert.equal(long.verCase, 'none');
      assert.ok(long.verOneLine && long.inside, 'the version stays whole on one line');
      const fits = chName.length < 40;
      if (fits) assert.ok(got.rows.every((r) => r.nameOneLine), 'names on one line');
      await ctx.close();
    });
  }

  it('draws the popovers and menus opaque', async () => {
    const { page, ctx } = await openPage({ replies: { get_catalog: catalogOf([game('g', { channels: CHANNELS })]) }, hash: '#in:g!' });
    const bgs = [];
    for (const [btn, sel] of [['#btnDownloads', '#popDownloads'], ['#btnBell', '#popBell'], ['#gear', '#gearMenu'], ['#verSel', '#verMenu']]) {
      await page.click(btn);
      bgs.push([sel, await page.$eval(sel, (e) => getComputedStyle(e).backgroundColor)]);
    }
    assert.deepEqual(bgs.filter(([, bg]) => /rgba/.test(bg)), []);
    await ctx.close();
  });
});

describe('names on the home cards', () => {
  // The words of the card's mark that the layout split over lines, and its size.
  const probe = () => [...document.querySelectorAll('#vHome .gcard:not(.soon) .cover-wm')].map((box) => {
    const chars = [];
    const walker = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) for (let i = 0; i < n.data.length; i++) chars.push([n, i]);
    const text = chars.map(([n, i]) => n.data[i]).join('');
    const split = [];
    for (const m of text.matchAll(/\S+/g)) {
      const r = document.createRange();
      r.setStart(...chars[m.index]);
      const [n1, i1] = chars[m.index + m[0].length - 1];
      r.setEnd(n1, i1 + 1);
      if (new Set([...r.getClientRects()].filter((x) => x.width > 0).map((x) => Math.round(x.top))).size > 1) split.push(m[0]);
    }
    return { size: parseFloat(getComputedStyle(box.querySelector('.wm')).fontSize), split };
  });
  const cases = [
    ['a short name keeps the full size', { name: 'Tide' }, (r) => r.size === 22 && !r.split.length],
    ['a two-part mark that is one long word', { name: 'x', wordmark: ['Rustbound', 'Rally'] }, (r) => r.size < 22 && r.size >= 12 && !r.split.length],
    ['one long word', { name: 'Ashenvigilance' }, (r) => r.size < 22 && !r.split.length],
    ['a long word among short ones', { name: 'Valemoorhallow of the Spire' }, (r) => r.size >= 12 && !r.split.length],
    ['a word too long even at the smallest size', { name: 'W'.repeat(40) }, (r) => r.size === 12 && r.split.length === 1],
  ];
  for (const [name, g, ok] of cases) {
    it(`sizes the name down before breaking a word: ${name}`, async () => {
      const games = [game('a', g), game('b'), game('c'), game('d'), game('e')];
      const { page, ctx } = await openPage({ replies: { get_catalog: catalogOf(games) }, hash: '#in:library!' });
      await fontsReady(page);
      // The cards are laid out only once the home view shows.
      await page.click('#topNav [data-view="home"]');
      await page.clock.runFor(50);
      await fontsReady(page); // the mark's face is fetched once a card shows it
      await page.clock.runFor(50);
      await until(page, () => document.fonts.status === 'loaded', null, 'the fonts');
      const [r] = await page.evaluate(probe);
      assert.ok(ok(r), JSON.stringify(r));
      await ctx.close();
    });
  }
});

describe('small texts', () => {
  // The library line as drawn: its text and the separator drawn before the size.
  const libLine = (page) => page.$eval('#vLibrary .lib-meta', (m) => [...m.childNodes].map((n) => {
    if (n.nodeType === 3) return n.data;
    const before = getComputedStyle(n, '::before').content;
    return (before && before !== 'none' && before !== 'normal' ? JSON.parse(before) : '') + n.textContent;
  }).join(''));
  const cases = [
    ['every field', { genre: 'Action', stage: 'Beta' }, 'Action · Beta · 2 MB download'],
    ['no stage', { genre: 'Action', stage: '' }, 'Action · 2 MB download'],
    ['no genre or stage', { genre: '', stage: '' }, '2 MB download'],
    ['nothing at all', { genre: '', stage: '', channels: [] }, ''],
  ];
  for (const [name, g, want] of cases) {
    it(`the library line has no dangling dot: ${name}`, async () => {
      const { page, ctx } = await openPage({ replies: { get_catalog: catalogOf([game('a', g)]) }, hash: '#in:library!' });
      assert.equal(await libLine(page), want);
      await ctx.close();
    });
  }

  it('names that may be cut carry the whole name as their title', async () => {
    const name = 'Tidewake Chronicles of the Drowned Coast';
    const { page, ctx } = await openPage({ replies: { get_catalog: catalogOf([game('a', { name })], { coming_soon: [{ name: 'Next very long coming game name', text: 'Soon' }] }) } });
    const titles = await page.$$eval('#sbGames .sb-txt b, #sbSoon .sb-txt b, #vHome .gc-name', (els) => els.map((e) => e.title));
    assert.deepEqual(titles, [name, 'Next very long coming game name', name, 'Next very long coming game name']);
    await ctx.close();
  });

  it('the launch-options field does not look set when empty', async () => {
    const { page, ctx } = await openPage({ replies: { get_info: { value: info({ games: { a: installedGame() } }) }, get_catalog: catalogOf([game('a')]) } });
    await page.click('#btnSettings');
    const ph = await page.$eval('#setGames input', (e) => e.placeholder);
    assert.doesNotMatch(ph, /^-|=/, 'no argument-like placeholder');
    await ctx.close();
  });

  // Patch notes that could not be fetched while offline are not "none yet".
  const notes = [
    ['offline, fetch failed', true, { error: 'offline' }, 'Patch notes need the Morvanta server. They load when the link is back.'],
    ['online, no notes', false, { value: [] }, 'No patch notes yet.'],
  ];
  for (const [name, offline, reply, want] of notes) {
    it(`the patch notes tab says what it means: ${name}`, async () => {
      const { page, ctx } = await openPage({
        replies: {
          get_info: { value: info({ games: { a: installedGame() } }) },
          get_catalog: { value: { catalog: { games: [game('a', { notes: '/n' })] }, offline } },
          fetch_json: { byUrl: { '/n': reply } },
        },
        hash: '#in:a:notes!',
      });
      await until(page, () => document.getElementById('notesBody').textContent !== 'Loading patch notes…', null, 'the notes');
      assert.equal(await page.$eval('#notesBody', (e) => e.textContent), want);
      await ctx.close();
    });
  }
});

describe('long texts in messages', () => {
  // The characters of an element's text grouped by the line they are drawn on.
  const lines = (sel) => document.querySelector(sel) && (() => {
    const el = document.querySelector(sel);
    const rows = new Map();
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      for (let i = 0; i < n.data.length; i++) {
        if (/[\s\u200b]/.test(n.data[i])) continue;
        const r = document.createRange();
        r.setStart(n, i);
        r.setEnd(n, i + 1);
        const box = [...r.getClientRects()].find((x) => x.width > 0);
        if (!box) continue;
        const top = Math.round(box.top);
        rows.set(top, (rows.get(top) || '') + n.data[i]);
      }
    }
    return [...rows.entries()].sort((a, b) => a[0] - b[0]).map(([, t]) => t);
  })();
  const uuid = '6f1c0a4e-93d2-4b7a-8c55-2e9b1f0d7a3c';
  const cases = [
    ['a plain reason', 'launcher update failed: disk full', (t) => t === 'Disk full'],
    ['a blob address', `launcher update failed: could not read blob:http://127.0.0.1:8123/${uuid}`, (t) => t.includes('127.0.0.1:8123') && t.includes(uuid), '127.0.0.1:8123'],
    ['a long address', 'launcher update failed: HTTP 404 for http://updates.morvanta.example:8080/files/launcher/stable/linux-x86_64/MorvantaLauncher-0.3.6.bin',
      (t) => t.includes('updates.morvanta.example:8080') && t.includes('MorvantaLauncher-0.3.6.bin'), 'updates.morvanta.example:8080'],
    ['a missing blob', 'server answered 404 for http://127.0.0.1:46033/blobs/99/997890bc85c5796408ceb20b0ca75dabe6fe868136e926d24ad0f36aa424f99d',
      (t) => t.includes('127.0.0.1:46033/') && t.endsWith('424f99d'), '127.0.0.1:46033'],
    ...[41, 46, 91, 121].map((n) => [`an unbroken token of ${n} characters`, 'launcher update failed: sha256 mismatch ' + 'ab01'.repeat(30).slice(0, n), (t) => t.startsWith('Sha256 mismatch ab01')]),
  ];
  it('the lock says its title once and breaks long tokens without leaving a lone character on a line', async () => {
    const { page, ctx } = await openPage({
      replies: {
        self_update_check: { value: { available: true, current: '0.3.5', version: '0.3.6' } },
        self_update_download: { error: 'x' },
      },
    });
    await fontsReady(page);
    for (const [name, error, ok, host] of cases) {
      await page.evaluate((e) => { window.__fake.replies.self_update_download = { error: e }; }, error);
      await page.$eval('#lockRetry', (b) => b.click());
      await until(page, (e) => document.getElementById('lockTitle').textContent === 'Launcher update failed' && document.getElementById('lockText').textContent.includes(e.slice(-8)),
        error.replace(/\u200b/g, ''), name);
      const text = (await page.$eval('#lockText', (e) => e.textContent)).replace(/\u200b/g, '');
      assert.doesNotMatch(text, /launcher update failed/i, `${name}: the title is said once`);
      assert.ok(ok(text), `${name}: ${text}`);
      const rows = await page.evaluate(lines, '#lockText');
      assert.ok(rows.every((r) => r.length >= 6), `${name}: ${JSON.stringify(rows)}`);
      // An address may break after its host, never inside it (whatever the engine's line width).
      if (host) {
        const pieces = await page.$eval('#lockText', (e) => [...e.childNodes].filter((n) => n.nodeType === 3).map((n) => n.data));
        assert.ok(pieces.some((p) => p.includes(host)), `${name}: no break point inside the host: ${JSON.stringify(pieces)}`);
      }
    }
    await ctx.close();
  });
});

describe('the settings close button', () => {
  // Every drawn piece of a pane that shows in the scroller: text, fields and buttons.
  const overlaps = () => {
    const x = document.querySelector('#settings .modal-x').getBoundingClientRect();
    const view = document.querySelector('#settings .set-panes').getBoundingClientRect();
    // The part of a box the scroller shows, against the button.
    const hit = (r) => {
      const top = Math.max(r.top, view.top);
      const bottom = Math.min(r.bottom, view.bottom);
      return r.width > 0 && bottom > top && r.left < x.right && r.right > x.left && top < x.bottom && bottom > x.top;
    };
    const pane = document.querySelector('#settings .set-pane.active');
    const found = [];
    for (const el of pane.querySelectorAll('input, button, select, .sel-wrap')) if (hit(el.getBoundingClientRect())) found.push(el.tagName);
    const walker = document.createTreeWalker(pane, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (!n.data.trim()) continue;
      const r = document.createRange();
      r.selectNodeContents(n);
      if ([...r.getClientRects()].some(hit)) found.push(n.data.trim());
    }
    return found;
  };
  for (const pane of ['general', 'downloads', 'games', 'about']) {
    it(`covers nothing of the ${pane} pane, however far it scrolls`, async () => {
      const games = {};
      for (const id of ['a', 'b', 'c', 'd']) games[id] = installedGame();
      const { page, ctx } = await openPage({ replies: { get_info: { value: info({ games }) }, get_catalog: catalogOf(['a', 'b', 'c', 'd'].map((id) => game(id))) } });
      await page.click('#btnSettings');
      await page.click(`#settings .set-nav [data-pane="${pane}"]`);
      await page.clock.runFor(500);
      const max = await page.$eval('#settings .set-panes', (e) => e.scrollHeight - e.clientHeight);
      for (let y = 0; y <= max + 20; y += 10) {
        await page.$eval('#settings .set-panes', (e, v) => { e.scrollTop = v; }, y);
        assert.deepEqual(await page.evaluate(overlaps), [], `scrolled to ${y} of ${max}`);
      }
      await ctx.close();
    });
  }
});

describe('the bell, the banner\'s Retry and the latest update', () => {
  it('the bell drops its tooltip while its popover is open, so nothing covers "Mark all read"', async () => {
    const { page, ctx } = await openPage({});
    const tip = () => page.$eval('#btnBell', (b) => [b.getAttribute('title'), b.getAttribute('aria-label'), document.getElementById('popBell').hidden]);
    assert.deepEqual(await tip(), ['Notifications', 'Notifications', true]);
    await page.click('#btnBell');
    assert.deepEqual(await tip(), [null, 'Notifications', false]);
    await page.click('#btnBell');
    assert.deepEqual(await tip(), ['Notifications', 'Notifications', true]);
    // Closed another way (a click elsewhere): the tooltip is back as well.
    await page.click('#btnBell');
    await page.click('#btnDownloads');
    assert.deepEqual(await tip(), ['Notifications', 'Notifications', true]);
    assert.equal(await page.$eval('#btnDownloads', (b) => b.getAttribute('title')), null);
    await ctx.close();
  });

  // What the bell's popover says when it has no notice to show.
  const NEED = 'Notifications need the Morvanta server. They show when the link is back.';
  const empty = [
    ['after a boot that never reached the server', { get_catalog: { error: 'could not connect' } }, NEED],
    ['offline with a cached catalog without notices', { get_catalog: { value: { catalog: { games: [] }, offline: true } } }, NEED],
    ['online without notices', {}, 'No notifications.'],
  ];
  for (const [name, replies, want] of empty) {
    it(`the empty bell says what it means: ${name}`, async () => {
      const { page, ctx } = await openPage({ replies });
      await page.click('#btnBell');
      assert.equal(await page.$eval('#bellBody', (e) => e.textContent.trim()), want);
      await ctx.close();
    });
  }

  // Retry in the offline banner: a sign while it tries, and the outcome in the banner itself.
  const retries = [
    ['still offline', { value: { catalog: { games: [] }, offline: true } }, 'Tried again at 12:00:00: still no link.'],
    ['the program failed', { error: 'boom' }, 'Tried again at 12:00:00: still no link.'],
    ['back online', { value: { catalog: { games: [] }, offline: false } }, null],
  ];
  for (const [name, r, note] of retries) {
    it(`Retry shows that it is trying, then the outcome without a popup: ${name}`, async () => {
      const { page, ctx } = await openPage({ replies: { get_catalog: { value: { catalog: { games: [] }, offline: true } } } });
      await page.evaluate(() => { window.__fake.replies.get_catalog = { defer: true }; });
      await page.click('#bnRetry');
      assert.deepEqual(await page.$eval('#bnRetry', (b) => [b.disabled, b.textContent]), [true, 'Retrying…']);
      await page.click('#bnRetry', { force: true }); // a second click while it tries asks nothing more
      assert.equal((await calls(page, 'get_catalog')).length, 2);
      const ok = await page.evaluate((x) => window.__fake.settle('get_catalog', x), r);
      assert.ok(ok);
      if (note) {
        // A refused connection answers at once: the sign stays for a moment all the same.
        await page.clock.runFor(100);
        assert.deepEqual(await page.$eval('#bnRetry', (b) => [b.disabled, b.textContent]), [true, 'Retrying…']);
      }
      await until(page, () => !document.querySelector('#bnRetry') || !document.getElementById('bnRetry').disabled, null, 'the retry to end');
      const got = await page.evaluate(() => {
        const b = document.getElementById('banner');
        return { shown: b.classList.contains('show'), note: b.querySelector('.bn-note') ? b.querySelector('.bn-note').textContent : null,
          btn: b.querySelector('#bnRetry') ? b.querySelector('#bnRetry').textContent : null };
      });
      assert.deepEqual(got, note ? { shown: true, note, btn: 'Retry' } : { shown: false, note: null, btn: null });
      assert.equal(await page.$$eval('#toasts .toast', (t) => t.length), 0, 'no popup');
      await ctx.close();
    });
  }

  // A game page open while its game changes version shows the new version's notes.
  const NOTES1 = [{ version: '1.0.0', title: 'Old', sections: [{ name: 'New', items: ['old item'] }] }];
  const NOTES2 = [{ version: '2.0.0', title: 'Fresh', sections: [{ name: 'New', items: ['new item'] }] }, ...NOTES1];
  const updates = [
    ['an update', { ok: true, version: '2.0.0' }, { value: NOTES2 }, 'v2.0.0 · Fresh', 2],
    ['an update whose notes cannot be fetched again', { ok: true, version: '2.0.0' }, { error: 'offline' }, 'v1.0.0 · Old', 2],
    ['a repair of the same version', { ok: true, version: '1.0.0' }, { value: NOTES2 }, 'v1.0.0 · Old', 1],
    ['a failed update', { ok: false, error: 'disk full' }, { value: NOTES2 }, 'v1.0.0 · Old', 1],
  ];
  for (const [name, done, again, want, fetches] of updates) {
    it(`the latest-update tile follows the installed version: ${name}`, async () => {
      const chans = [{ id: 'live', name: 'Live', version: '2.0.0', manifest: '/m/a.json', size: 2000000 }];
      const { page, ctx } = await openPage({
        replies: {
          get_info: { value: info({ games: { a: installedGame('1.0.0') } }) },
          get_catalog: catalogOf([game('a', { notes: '/n', channels: chans })]),
          fetch_json: { byUrl: { '/n': { value: NOTES1 } } },
        },
        hash: '#in:a!',
      });
      const tile = () => page.$eval('#tPatch', (t) => (t.hidden ? null : t.querySelector('.tile-big').textContent));
      await until(page, () => !document.getElementById('tPatch').hidden, null, 'the first notes');
      assert.equal(await tile(), 'v1.0.0 · Old');
      await page.evaluate((x) => { window.__fake.replies.fetch_json = { byUrl: { '/n': x } }; }, again);
      await page.evaluate((p) => window.__fake.emit('mv-done', { id: 'a', ...p }), done);
      await page.clock.runFor(100);
      await until(page, (n) => window.__fake.calls.filter((c) => c[0] === 'fetch_json' && c[1].url === '/n').length >= n, fetches, 'the notes fetch');
      await page.clock.runFor(100);
      assert.equal(await tile(), want);
      assert.equal((await calls(page, 'fetch_json')).filter((c) => c.url === '/n').length, fetches);
      await ctx.close();
    });
  }
});

describe('version strings', () => {
  // Wherever a version shows, it keeps its case in a page that upper-cases its labels.
  const NOTES = [{ version: '1.5.0-ptr3', title: 'Raids', date: '2026-12-10', sections: [{ name: 'New', items: ['x'] }] }];
  const places = [
    ['the sidebar status', '', '#sbGames [data-status="a"]', 'v1.5.0-ptr3'],
    ['the launcher version in the sidebar', '', '#sbVer', 'v0.3.5'],
    ['the library line', '#in:library!', '#vLibrary [data-libsize="a"]', 'v1.5.0-ptr3'],
    ['the play bar of a game to install', '#in:b!', '#gsTitle', 'v2.0.0-rc1'],
    ['the latest-update tile', '#in:a!', '#tPatch .tile-big', 'v1.5.0-ptr3'],
    ['the patch-notes list and heading', '#in:a:notes!', '#notesList button b, #notesBody h2', 'v1.5.0-ptr3'],
  ];
  for (const [name, hash, sel, ver] of places) {
    it(`keeps its case: ${name}`, async () => {
      const ptr = [{ id: 'ptr', name: 'PTR', version: '1.5.0-ptr3', manifest: '/m/a.json', size: 2000000 }];
      const rc = [{ id: 'live', name: 'Live', version: '2.0.0-rc1', manifest: '/m/b.json', size: 2000000 }];
      const { page, ctx } = await openPage({
        replies: {
          get_info: { value: info({ games: { a: installedGame('1.5.0-ptr3', { channel: 'ptr' }) } }) },
          get_catalog: catalogOf([game('a', { channels: ptr, notes: '/n' }), game('b', { channels: rc })]),
          fetch_json: { byUrl: { '/n': { value: NOTES } } },
        },
        hash,
      });
      await until(page, (s) => document.querySelectorAll(s).length > 0 && [...document.querySelectorAll(s)].every((e) => e.offsetParent && /v\d/.test(e.textContent)), sel, name);
      const drawn = await page.$$eval(sel, (els, v) => els.map((el) => {
        const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
        for (let n = walker.nextNode(); n; n = walker.nextNode()) {
          const i = n.data.indexOf(v);
          if (i >= 0) return getComputedStyle(n.parentElement).textTransform === 'none' ? v : n.data.slice(i, i + v.length).toUpperCase();
        }
        return 'missing: ' + el.textContent;
      }), ver);
      assert.ok(drawn.length > 0);
      assert.deepEqual(drawn, drawn.map(() => ver));
      await ctx.close();
    });
  }
});
