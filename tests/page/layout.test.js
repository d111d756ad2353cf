'use strict';
// What the player sees: nothing covered, nothing cut, readable texts.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { useBrowser, info, game, installedGame, CHANNELS, catalogOf, emit, screenshotPixels } = require('./harness');

const openPage = useBrowser();

const rect = (page, sel) => page.$eval(sel, (e) => {
  const r = e.getBoundingClientRect();
  return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, width: r.width, height: r.height };
});
// The box around what the game page's info block shows (its parts, not its padding).
const infoRect = (page) => page.$$eval('#vGame .g-info > *', (els) => {
  const rs = els.map((e) => e.getBoundingClientRect()).filter((r) => r.height > 0);
  return { top: Math.min(...rs.map((r) => r.top)), bottom: Math.max(...rs.map((r) => r.bottom)),
    left: Math.min(...rs.map((r) => r.left)), right: Math.max(...rs.map((r) => r.right)) };
});
const fontsReady = (page) => page.evaluate(() => document.fonts.ready.then(() => true));

describe('offline banner', () => {
  const news = [{ game: 'g', tag: 'Update', date: '2026-11-24', title: 'Patch', body: 'Fixes.' }];
  // What the banner must not cover in each view.
  const cases = [
    ['#in:home', ['#vHome .sec-head h2', '#vHome .sec-head .btn']],
    ['#in:library', ['#vLibrary .page-title']],
    ['#in:news', ['#vNews .page-title']],
    ['#in:g', ['#vGame .g-wm', '#vGame .g-hero']],
  ];
  for (const [hash, sels] of cases) {
    it(`the views make room for it: ${hash}`, async () => {
      const { page, ctx } = await openPage({
        replies: {
          get_info: { value: info({ games: { g: installedGame('1.0.0') } }) },
          get_catalog: { value: { catalog: { games: [game('g', { name: 'Gamma' })], news }, offline: true, error: 'no connection' } },
        },
        hash: hash + '!',
      });
      await fontsReady(page);
      const b = await rect(page, '#banner');
      assert.ok(b.height > 0, 'the banner shows');
      for (const sel of sels) {
        const r = await rect(page, sel);
        assert.ok(r.top >= b.bottom, `${sel} starts at ${r.top}, under the banner ending at ${b.bottom}`);
      }
      // Back online: the room goes with the banner.
      await page.evaluate(() => { window.__fake.replies.get_catalog.value.offline = false; });
      await page.click('#bnRetry');
      await page.clock.runFor(50);
      assert.equal(await page.$eval('#banner', (e) => e.classList.contains('show')), false);
      const content = await rect(page, '#content');
      const view = await rect(page, '#content > .view.active');
      assert.equal(view.top, content.top);
      await ctx.close();
    });
  }
});

describe('game page hero', () => {
  const LONG_ERROR = 'Network Error: the server closed the connection while sending data/paks/world.pak after 30 s';
  it('shows a failed job\'s whole error under the bar, and as its title', async () => {
    const error = LONG_ERROR + ' (' + 'x'.repeat(120 - LONG_ERROR.length - 3) + ')';
    assert.equal(error.length, 120);
    const { page, ctx } = await openPage({
      replies: { get_catalog: catalogOf([game('g', { channels: CHANNELS })]) },
      hash: '#in:g!',
    });
    await emit(page, 'mv-progress', { id: 'g', phase: 'downloading', done: 5, total: 10, speed: 0, files: 0, files_total: 1 });
    await emit(page, 'mv-done', { id: 'g', ok: false, cancelled: false, error });
    await page.clock.runFor(7000); // the toast is gone
    await fontsReady(page);
    const sub = await page.$eval('#gsSub', (e) => ({
      text: e.textContent, title: e.title, cutX: e.scrollWidth > e.clientWidth + 1, cutY: e.scrollHeight > e.clientHeight + 1,
    }));
    assert.deepEqual(sub, { text: error, title: error, cutX: false, cutY: false });
    const hero = await rect(page, '#vGame .g-hero');
    const bar = await rect(page, '#vGame .g-bar');
    const sb = await rect(page, '#gsSub');
    assert.ok(sb.bottom <= bar.bottom && bar.bottom <= hero.bottom, 'the error stays inside the bar and the bar inside the hero');
    assert.ok((await infoRect(page)).bottom <= bar.top, 'the info block sits above the grown bar');
    await ctx.close();
  });

  const WORD = 'Thunderstrikeravagerfortress';
  const cases = [
    { name: 'one long word', g: { name: WORD } },
    { name: 'a two-part mark of long words', g: { name: 'x', wordmark: ['Stormbreakers', 'Neverendingsaga'] } },
    { name: 'a long name of many words', g: { name: 'The Last Caravan Across the Drowned Desert of Forgotten Kings and Queens' } },
    { name: 'a word longer than any size fits', g: { name: 'W'.repeat(90) }, mayBreak: true },
    { name: 'long by-line and blurb', g: { name: 'Dune', genre: 'Open-world survival role-playing sandbox', stage: 'Closed technical test, second wave', blurb: 'Scavenge. '.repeat(60) } },
  ];
  for (const c of cases) {
    it(`keeps its content inside the hero: ${c.name}`, async () => {
      const { page, ctx } = await openPage({
        replies: { get_catalog: catalogOf([game('g', { channels: CHANNELS, ...c.g })]) },
        hash: '#in:g!',
      });
      await fontsReady(page);
      await page.clock.runFor(50);
      const hero = await rect(page, '#vGame .g-hero');
      const inf = await infoRect(page);
      const bar = await rect(page, '#vGame .g-bar');
      assert.ok(inf.top >= hero.top && inf.left >= hero.left && inf.right <= hero.right, `info ${JSON.stringify(inf)} in hero ${JSON.stringify(hero)}`);
      assert.ok(inf.bottom <= bar.top, 'info above the bar');
      const got = await page.evaluate(() => {
        const wm = document.querySelector('#vGame .g-wm');
        const lines = (node, from, to) => {
          const r = document.createRange();
          r.setStart(node, from);
          r.setEnd(node, to);
          return [...r.getClientRects()].filter((x) => x.width > 0);
        };
        // Every word of the mark on one line; the two parts of a mark with
        // nothing between them are one word.
        const text = [];
        const walker = document.createTreeWalker(wm, NodeFilter.SHOW_TEXT);
        for (let n = walker.nextNode(); n; n = walker.nextNode()) for (let i = 0; i < n.data.length; i++) text.push([n, i]);
        const split = [];
        const chars = text.map(([n, i]) => n.data[i]).join('');
        for (const m of chars.matchAll(/\S+/g)) {
          const [n0, i0] = text[m.index];
          const [n1, i1] = text[m.index + m[0].length - 1];
          const r = document.createRange();
          r.setStart(n0, i0);
          r.setEnd(n1, i1 + 1);
          const tops = new Set([...r.getClientRects()].filter((x) => x.width > 0).map((x) => Math.round(x.top)));
          if (tops.size > 1) split.push(m[0]);
        }
        // The by-line flows like a sentence: a part that wraps goes on at the line's start.
        const by = document.querySelector('#vGame .g-by');
        const left = by.getBoundingClientRect().left;
        const odd = [];
        for (const s of by.children) {
          const t = document.createTreeWalker(s, NodeFilter.SHOW_TEXT).nextNode();
          if (!t) continue;
          const rs = lines(t, 0, t.length);
          if (rs.slice(1).some((x) => Math.abs(x.left - left) > 1.5)) odd.push(s.textContent);
        }
        const over = [wm, by, document.querySelector('#vGame .g-blurb')].filter((e) => e.scrollWidth > e.clientWidth + 1).map((e) => e.className);
        return { split, odd, over };
      });
      assert.deepEqual(got.over, [], 'nothing wider than its box');
      assert.deepEqual(got.odd, [], 'by-line parts flow on from the line start');
      if (!c.mayBreak) assert.deepEqual(got.split, [], 'no word of the mark breaks');
      await ctx.close();
    });
  }
});

describe('version selector', () => {
  const cases = [
    { name: 'idle with two channels', channels: CHANNELS, want: { disabled: false, dim: false, caret: true } },
    { name: 'while a job runs', channels: CHANNELS, job: true, want: { disabled: true, dim: true, caret: false } },
    { name: 'while the game runs', channels: CHANNELS, running: true, want: { disabled: true, dim: true, caret: false } },
    { name: 'with one channel', channels: [CHANNELS[0]], want: { disabled: true, dim: true, caret: false } },
  ];
  for (const c of cases) {
    it(`looks as usable as it is: ${c.name}`, async () => {
      const { page, ctx } = await openPage({
        replies: {
          get_info: { value: info({ games: { g: installedGame('1.0.0') }, running: c.running ? ['g'] : [] }) },
          get_catalog: catalogOf([game('g', { channels: c.channels })]),
        },
        hash: '#in:g!',
      });
      if (c.job) await emit(page, 'mv-progress', { id: 'g', phase: 'downloading', done: 1, total: 10, speed: 0, files: 0, files_total: 1 });
      const got = await page.$eval('#verSel', (e) => {
        const caret = e.querySelector('.caret');
        const cs = caret && getComputedStyle(caret);
        return {
          disabled: e.disabled, dim: Number(getComputedStyle(e).opacity) < 0.7,
          caret: !!cs && cs.display !== 'none' && cs.visibility === 'visible' && Number(cs.opacity) > 0,
        };
      });
      assert.deepEqual(got, c.want);
      await ctx.close();
    });
  }
});

// WCAG contrast of a text line: its colour (with the opacity of it and its
// ancestors) laid over the pixels behind it, read from a screenshot taken
// with the text hidden.
async function contrast(page, sel) {
  const el = await page.$(sel);
  const box = await el.boundingBox();
  const fg = await el.evaluate((e) => {
    const m = getComputedStyle(e).color.match(/[\d.]+/g).map(Number);
    let a = m.length > 3 ? m[3] : 1;
    for (let p = e; p; p = p.parentElement) a *= Number(getComputedStyle(p).opacity);
    e.style.setProperty('color', 'transparent', 'important');
    return { rgb: m.slice(0, 3), a };
  });
  const { d } = await screenshotPixels(page, box);
  // The lightest pixel behind the text: the worst case for light text.
  let bgc = [0, 0, 0];
  for (let i = 0; i < d.length; i += 4) if (d[i] + d[i + 1] + d[i + 2] > bgc[0] + bgc[1] + bgc[2]) bgc = [d[i], d[i + 1], d[i + 2]];
  const mix = fg.rgb.map((v, i) => v * fg.a + bgc[i] * (1 - fg.a));
  const lum = (rgb) => {
    const [r, g, b] = rgb.map((v) => { const s = v / 255; return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4; });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [hi, lo] = [lum(mix), lum(bgc)].sort((p, q) => q - p);
  return (hi + 0.05) / (lo + 0.05);
}

describe('coming soon', () => {
  it('reads at 4.5:1 or better in the sidebar', async () => {
    const { page, ctx } = await openPage({
      replies: { get_catalog: catalogOf([game('g')], { coming_soon: [{ name: 'Next Morvanta game', text: 'In development' }] }) },
      hash: '#!',
    });
    await fontsReady(page);
    for (const sel of ['#sbSoon .sb-txt b', '#sbSoon .sb-txt div']) {
      const r = await contrast(page, sel);
      assert.ok(r >= 4.5, `${sel}: ${r.toFixed(2)}:1`);
    }
    await ctx.close();
  });
});

describe('version without channels', () => {
  it('draws "—" as a dash: an em wide, at the middle of the capitals', async () => {
    const { page, ctx } = await openPage({ replies: { get_catalog: catalogOf([game('g', { channels: [] })]) }, hash: '#in:g!' });
    const got = await page.evaluate(async () => {
      const b = document.querySelector('#verSel b');
      const el = [...b.querySelectorAll('*')].find((e) => e.textContent === '—') || b;
      const cs = getComputedStyle(el);
      const size = 100;
      const font = `${cs.fontStyle} ${cs.fontWeight} ${size}px ${cs.fontFamily}`;
      await document.fonts.load(font, '—H');
      const x = document.createElement('canvas').getContext('2d');
      x.font = font;
      const dash = x.measureText('—');
      const cap = x.measureText('H').actualBoundingBoxAscent;
      return { text: b.textContent, width: dash.width / size, middle: (dash.actualBoundingBoxAscent - dash.actualBoundingBoxDescent) / 2 / cap };
    });
    assert.equal(got.text, '—');
    assert.ok(got.width >= 0.8, `dash width ${got.width} em`);
    assert.ok(got.middle > 0.35 && got.middle < 0.65, `dash middle at ${got.middle} of the capitals`);
    await ctx.close();
  });
});

describe('play bar state', () => {
  const LONG_CHANNEL = 'Public test realm for the spring balance pass, second wave';
  const LONG_NAME = 'The Last Caravan Across the Drowned Desert of Forgotten Kings';
  const channels = [CHANNELS[0], { ...CHANNELS[1], id: 'long', name: LONG_CHANNEL, version: '1.0.0' }];
  const cases = [
    { name: 'ready, on a long channel name', g: { name: 'Dune' }, want: 'Ready to play' },
    {
      name: 'a failed start of a game with a long name', g: { name: LONG_NAME }, want: `${LONG_NAME} could not start`,
      launch: { error: 'could not start the game: permission denied' },
    },
  ];
  for (const c of cases) {
    it(`shows the state whole, the channel name gives way: ${c.name}`, async () => {
      const { page, ctx } = await openPage({
        replies: {
          get_info: { value: info({ games: { g: installedGame('1.0.0', { channel: 'long' }) }, settings: { ...info().settings, channels: { g: 'long' } } }) },
          get_catalog: catalogOf([game('g', { channels, ...c.g })]),
          ...(c.launch ? { launch: c.launch } : {}),
        },
        hash: '#in:g!',
      });
      if (c.launch) {
        await page.clock.runFor(2000); // the player reads the button before clicking
        await page.click('#play');
        await page.clock.runFor(50);
      }
      await fontsReady(page);
      const title = await page.$eval('#gsTitle', (e) => ({
        text: e.textContent, cutX: e.scrollWidth > e.clientWidth + 1, cutY: e.scrollHeight > e.clientHeight + 1,
      }));
      assert.deepEqual(title, { text: c.want, cutX: false, cutY: false });
      const ch = await page.$eval('#verSel b', (e) => ({ title: e.title, cut: e.scrollWidth > e.clientWidth + 1 }));
      assert.deepEqual(ch, { title: LONG_CHANNEL, cut: true });
      const sel = await rect(page, '#verSel');
      const status = await rect(page, '#vGame .g-status');
      const t = await rect(page, '#gsTitle');
      const bar = await rect(page, '#vGame .g-bar');
      assert.ok(sel.right <= status.left, 'the selector ends before the status block');
      assert.ok(t.left >= status.left && t.right <= status.right && t.top >= bar.top && t.bottom <= bar.bottom, 'the state sits inside the bar');
      await ctx.close();
    });
  }
});

describe('featured slide title', () => {
  const words = (n) => Array.from({ length: n }, (_, i) => ['Season', 'of', 'the', 'Ember', 'Crown', 'returns'][i % 6]).join(' ');
  const cases = [
    { name: 'a short title keeps its size', title: 'Ashfall Frontier', size: 44, clamped: false },
    { name: 'a long title is set smaller', title: words(12), smaller: true, clamped: false },
    { name: 'a title too long at any size is cut', title: words(60), smaller: true, clamped: true },
  ];
  for (const c of cases) {
    it(`fits inside the slide: ${c.name}`, async () => {
      const slides = [{ title: c.title, eyebrow: 'Event', text: 'Double rewards all week.', cta: 'Open', game: 'g' }];
      const { page, ctx } = await openPage({ replies: { get_catalog: catalogOf([game('g')], { slides }) }, hash: '#in:home!' });
      await fontsReady(page);
      await page.clock.runFor(50);
      const got = await page.$eval('#featured', (f) => {
        const h1 = f.querySelector('.slide h1');
        const fr = f.getBoundingClientRect();
        const hr = h1.getBoundingClientRect();
        return {
          inside: hr.top >= fr.top && hr.bottom <= fr.bottom && hr.right <= fr.right,
          size: parseFloat(getComputedStyle(h1).fontSize),
          // Lines hidden, not the glyphs' overhang of a line.
          cut: h1.scrollHeight > h1.clientHeight + parseFloat(getComputedStyle(h1).fontSize) / 2,
          title: h1.getAttribute('title'), text: h1.textContent,
        };
      });
      assert.ok(got.inside, 'the title lies inside the slide');
      assert.equal(got.text, c.title);
      if (c.size) assert.equal(got.size, c.size);
      if (c.smaller) assert.ok(got.size < 44, `set smaller than 44px: ${got.size}`);
      assert.equal(got.cut, c.clamped);
      assert.equal(got.title, c.clamped ? c.title : null);
      await ctx.close();
    });
  }
});
