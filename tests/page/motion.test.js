'use strict';
// What the page costs while the player only looks at it, and what the
// keyboard shows. Under software rendering a motion that moves layout (top,
// left, width…) lays out and repaints every frame, so what runs at rest may
// move only transform and opacity; and a control reached with Tab shows an
// amber mark that a mouse press does not draw.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { useBrowser, info, game, catalogOf, screenshotPixels: pixels } = require('./harness');

const openPage = useBrowser();

const CATALOG = catalogOf([game('g', {
  name: 'Gamma', hero: 'assets/hero.jpg', cover: 'assets/dh-cover.jpg', notes: '/notes', status: '/status',
  channels: [{ id: 'live', name: 'Live', version: '1.0.0', manifest: '/m/l.json', size: 2000 },
    { id: 'ptr', name: 'PTR', version: '2.0.0', manifest: '/m/p.json', size: 3000 }],
  event: { title: 'Raid', text: 'Go.', ends: '2026-12-09T00:00:00Z' },
})], {
  slides: [{ image: 'assets/hero.jpg', title: 'One', cta: 'Open', game: 'g' }, { image: 'assets/hero.jpg', title: 'Two', game: 'g' }],
  news: [{ game: 'g', tag: 'Update', date: '2026-11-24', title: 'Patch', body: 'Fixes.' }],
});
const replies = (reduce) => ({
  get_info: { value: info({ settings: { ...info().settings, reduce_motion: reduce } }) },
  get_catalog: CATALOG,
  fetch_json: { byUrl: { '/notes': { value: [{ version: '1.0.0', date: '2026-11-24', sections: [] }] }, '/status': { value: { online: true } } } },
});

// Every animation and transition running in the page: what it moves, and
// whether the element it runs on is shown at all.
const running = (page) => page.evaluate(() => document.getAnimations().filter((a) => a.playState === 'running').map((a) => {
  const e = a.effect;
  const props = a.transitionProperty ? [a.transitionProperty]
    : [...new Set(e.getKeyframes().flatMap((k) => Object.keys(k)))].filter((p) => !['offset', 'computedOffset', 'easing', 'composite'].includes(p));
  const t = e.target;
  return {
    name: (a.animationName || a.transitionProperty) + ' on ' + (t.id || t.className.baseVal || t.className || t.tagName) + (e.pseudoElement || ''),
    props,
    shown: t.checkVisibility({ visibilityProperty: true }),
  };
}));
const CHEAP = new Set(['transform', 'opacity']);

describe('motion at rest', () => {
  // Each view as the player leaves it, with motion on and with Reduce motion.
  const VIEWS = [
    { name: 'home', hash: '#in:home' },
    { name: 'library', hash: '#in:library' },
    { name: 'news', hash: '#in:news' },
    { name: 'game page', hash: '#in:g' },
    { name: 'game page, patch notes', hash: '#in:g:notes' },
    { name: 'settings over home', hash: '#in:home', then: (page) => page.evaluate(() => document.getElementById('btnSettings').click()) },
  ];
  for (const reduce of [false, true]) {
    for (const v of VIEWS) {
      it(`${v.name}${reduce ? ', Reduce motion on' : ''}: only transform and opacity move, and only where shown`, async () => {
        const { page, ctx, errors } = await openPage({ replies: replies(reduce), hash: v.hash });
        if (v.then) await v.then(page);
        await page.clock.runFor(1000);
        const list = await running(page);
        // With motion on, the link dot at least blinks at rest: an empty
        // list would mean the probe saw nothing.
        if (!reduce) assert.ok(list.length > 0, 'no animation seen');
        for (const a of list) {
          assert.deepEqual(a.props.filter((p) => !CHEAP.has(p)), [], a.name + ' moves ' + a.props.join(', '));
          assert.ok(a.shown, a.name + ' runs where it cannot be seen');
        }
        assert.deepEqual(errors, []);
        await ctx.close();
      });
    }
  }
});

// Along the middle of the control's top and bottom edges (every shape has
// those: cut, slanted or square), the share of columns where the first
// `rows` rows hold an amber pixel, and where they differ from `other`.
function edges(p, other, { rows = 5, top = true } = {}) {
  const amberAt = (i) => p.d[i] > 200 && p.d[i + 1] > 140 && p.d[i + 1] < 215 && p.d[i + 2] < 90;
  const differs = (i) => Math.abs(p.d[i] - other.d[i]) + Math.abs(p.d[i + 1] - other.d[i + 1]) + Math.abs(p.d[i + 2] - other.d[i + 2]) > 60;
  let n = 0, amber = 0, diff = 0;
  for (let x = Math.round(p.w * 0.2); x < p.w * 0.8; x++) {
    for (const ys of [top ? [...Array(rows).keys()] : null, [...Array(rows).keys()].map((y) => p.h - 1 - y)]) {
      if (!ys) continue;
      const at = ys.map((y) => (y * p.w + x) * 4);
      n++;
      if (at.some(amberAt)) amber++;
      if (other && at.some(differs)) diff++;
    }
  }
  return { amber: amber / n, diff: diff / n };
}
// The control's box on whole pixels, `out` px larger on each side.
async function boxOf(el, out = 0) {
  const b = await el.boundingBox();
  const x = Math.floor(b.x) - out, y = Math.floor(b.y) - out;
  return { x, y, width: Math.ceil(b.x + b.width) + out - x, height: Math.ceil(b.y + b.height) + out - y };
}

describe('keyboard focus', () => {
  // One control of each shape and kind: plain, chamfered (soft, brand-filled,
  // large), slanted, and a control inside a scrolling or clipping box.
  const CONTROLS = [
    { name: 'top navigation', hash: '#in:home!', sel: '#topNav [data-view="news"]' },
    { name: 'tool button (chamfered)', hash: '#in:home!', sel: '#btnBell' },
    // Its top edge lies under the window frame's amber corner stroke.
    { name: 'window button', hash: '#in:home!', sel: '#btnMin', top: false },
    { name: 'sidebar game', hash: '#in:home!', sel: '#sbGames .sb-game' },
    { name: 'soft button', hash: '#in:home!', sel: '.sec-head .btn' },
    { name: 'brand button in the carousel', hash: '#in:home!', sel: '.slide.on .btn' },
    { name: 'carousel dot (marked around it)', hash: '#in:home!', sel: '.ft-dot:not(.on)', out: 4 },
    { name: 'library button', hash: '#in:library!', sel: '#vLibrary .lib-btns .btn.soft' },
    { name: 'news chip (slanted)', hash: '#in:news!', sel: '#newsFilter .chip:not(.on)' },
    { name: 'news chip, selected', hash: '#in:news!', sel: '#newsFilter .chip.on' },
    { name: 'play button', hash: '#in:g!', sel: '#play' },
    { name: 'version selector', hash: '#in:g!', sel: '#verSel' },
    { name: 'game options', hash: '#in:g!', sel: '#gear' },
    { name: 'game page tab (slanted)', hash: '#in:g!', sel: '#gTabs [data-p="notes"]' },
    { name: 'settings pane button', hash: '#in:home!', open: '#btnSettings', sel: '.set-nav [data-pane="about"]' },
    { name: 'toggle', hash: '#in:home!', open: '#btnSettings', sel: '[data-set="autostart"]' },
    { name: 'settings close', hash: '#in:home!', open: '#btnSettings', sel: '#settings .modal-x' },
  ];
  for (const c of CONTROLS) {
    it(`${c.name}: an amber mark along its edge from the keyboard, none from the mouse`, async () => {
      const { page, ctx } = await openPage({ replies: replies(false), hash: c.hash });
      if (c.open) await page.click(c.open);
      await page.clock.runFor(50);
      const el = page.locator(c.sel).first();
      const box = await boxOf(el, c.out);
      const rest = await pixels(page, box);

      await page.keyboard.press('Shift'); // the keyboard is in use
      await el.focus();
      assert.ok(await el.evaluate((e) => e.matches(':focus-visible')), 'focused from the keyboard');
      const focused = await pixels(page, box);
      const edge = edges(focused, rest, c);
      assert.ok(edge.amber > 0.9, `edge ${Math.round(edge.amber * 100)} % amber`);
      assert.ok(edge.diff > 0.9, `the mark changes ${Math.round(edge.diff * 100)} % of the edge`);

      // A press with the mouse (released away from it, so it does nothing)
      // focuses the control without the mark.
      await el.evaluate((e) => e.blur());
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(2, 400);
      await page.mouse.up();
      assert.equal(await el.evaluate((e) => e.matches(':focus-visible')), false, 'no mark after a mouse press');
      const pressed = await pixels(page, box);
      assert.ok(edges(pressed, rest, c).diff < 0.1, 'the edge as at rest after a mouse press');
      await ctx.close();
    });
  }
});
