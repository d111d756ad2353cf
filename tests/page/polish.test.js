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
