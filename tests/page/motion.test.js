'use strict';
// What the page costs while the player only looks at it, and what the
// keyboard shows. Under software rendering a motion that moves layout (top,
// left, width…) lays out and repaints every frame, so what runs at rest may
// move only transform and opacity; and a control reached with Tab shows an
// amber mark that a mouse press does not draw.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { useBrowser, info, game, catalogOf, emit, screenshotPixels: pixels } = require('./harness');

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

// Everything that changes in the page from now on: what changed, on what.
const watch = (page) => page.evaluate(() => {
  const seen = window.__changes = [];
  const name = (n) => (n.nodeType === 1 ? n : n.parentElement);
  new MutationObserver((ms) => {
    for (const m of ms) {
      const e = name(m.target);
      seen.push({ kind: m.type + (m.attributeName ? ' ' + m.attributeName : ''), on: e.id || String(e.className.baseVal ?? e.className) || e.tagName,
        id: e.closest('[id]') ? e.closest('[id]').id : '', at: Date.now(),
        // A slide turning.
        slide: !!e.closest('.slide, .ft-dot') });
    }
  }).observe(document.documentElement, { subtree: true, attributes: true, characterData: true, childList: true });
});
const changes = (page) => page.evaluate(() => window.__changes.splice(0));
// A window made inactive (another program's window came to the front), and active again.
const windowActive = (page, on) => page.evaluate((f) => window.dispatchEvent(new Event(f ? 'focus' : 'blur')), on);
// The shown slide of the carousel.
const slideOn = (page) => page.evaluate(() => [...document.querySelectorAll('#featured .slide')].findIndex((s) => s.classList.contains('on')));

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
        await watch(page);
        await page.clock.runFor(1000);
        const list = await running(page);
        // With motion on, the link dot at least blinks at rest: an empty
        // list would mean the probe saw nothing. With Reduce motion nothing
        // runs, generated decorations (the hero's light band, the slide
        // dot's bar, the live dot) included.
        if (!reduce) assert.ok(list.length > 0 || (await changes(page)).some((m) => m.on === 'dot'), 'no motion seen');
        else assert.deepEqual(list.map((a) => a.name), [], 'runs with Reduce motion on');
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

describe('what a step repaints', () => {
  // Under software rendering every frame the web engine draws costs a
  // fixed share, and one that repaints a large area more. The game page's
  // hero repaints whole at each step of its pan and in a strip at each step
  // of its light band: a pan step drawn in its own frame repaints the strip
  // again a moment later, so the pan steps with the band, in its frames;
  // and a pan step that moves the picture by less than half a pixel
  // repaints the hero for nothing.
  it('the hero\'s pan steps a pixel or so, in the frames of its light band', async () => {
    const { page, ctx, errors } = await openPage({ replies: replies(false), hash: '#in:g' });
    await page.evaluate(() => {
      const frames = window.__frames = [];
      const img = document.querySelector('.g-hero-img');
      // Changes made in one task reach the observer together.
      new MutationObserver((ms) => {
        const r = img.getBoundingClientRect(), box = img.parentElement.getBoundingClientRect();
        frames.push({ on: [...new Set(ms.map((m) => m.target.classList[0]))], edges: [r.left - box.left, r.right - box.left, r.top - box.top, r.bottom - box.top], box: [box.width, box.height].join() });
      }).observe(document.querySelector('.g-hero'), { subtree: true, attributes: true, attributeFilter: ['style'] });
    });
    // From the pan's end back to its start too.
    await page.clock.runFor(44000);
    const frames = await page.evaluate(() => window.__frames);
    const pan = frames.filter((f) => f.on.includes('g-hero-img'));
    assert.ok(pan.length >= 40, 'the pan stepped ' + pan.length + ' times in 44 s');
    assert.deepEqual(pan.filter((f) => !f.on.includes('g-band')).map((f) => f.on), [], 'pan steps in frames of their own');
    // Where the hero itself kept its size (a scroll bar that comes takes 6 px).
    const moves = pan.slice(1).map((f, i) => [pan[i], f]).filter(([a, b]) => a.box === b.box)
      .map(([a, b]) => Math.max(...b.edges.map((e, j) => Math.abs(e - a.edges[j]))));
    assert.deepEqual(moves.filter((d) => d < 0.5 || d > 1.6).map((d) => d.toFixed(2)), [], 'steps of the picture\'s edges, px');
    assert.ok(frames.length <= 44 * 8 + 2, frames.length + ' frames in 44 s: more than the band\'s own');
    assert.deepEqual(errors, []);
    await ctx.close();
  });
  // Each step of a motion makes the engine style the page and start a
  // frame, also where nothing of it can be seen: the home view's carousel
  // kept zooming, filling its dot's bar and turning behind the game page.
  // A motion in a view not shown rests, and picks up where it was.
  it('motions rest in a view not shown, and pick up where they were', async () => {
    const { page, ctx, errors } = await openPage({ replies: replies(false), hash: '#in:home' });
    await page.evaluate(() => {
      const seen = window.__stepped = [];
      new MutationObserver((ms) => {
        for (const m of ms) seen.push(m.target.closest('.view') ? m.target.closest('.view').dataset.view : 'shell');
      }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ['style'] });
    });
    const stepped = async () => [...new Set(await page.evaluate(() => window.__stepped.splice(0)))].sort();
    const carousel = () => page.evaluate(() => ({
      slide: [...document.querySelectorAll('#featured .slide')].findIndex((s) => s.classList.contains('on')),
      bar: document.querySelector('#featured .ft-dot.on i').style.transform,
    }));
    await page.clock.runFor(3000);
    assert.deepEqual(await stepped(), ['home', 'shell'], 'what stepped on home');
    const left = await carousel();
    await page.evaluate(() => document.querySelector('.sb-game[data-go="g"]').click());
    await stepped();
    await page.clock.runFor(8000);
    assert.deepEqual(await stepped(), ['game', 'shell'], 'what stepped on the game page');
    await page.evaluate(() => document.querySelector('#topNav [data-view="home"]').click());
    assert.deepEqual(await carousel(), left, 'the carousel did not pick up where it was');
    await stepped();
    await page.clock.runFor(8000);
    assert.deepEqual(await stepped(), ['home', 'shell'], 'what stepped back on home');
    assert.notEqual(await slideOn(page), left.slide, 'the carousel did not turn again');
    assert.deepEqual(errors, []);
    await ctx.close();
  });
  // A small change drawn in the same frame as a large one is not drawn
  // alone: the engine repaints all that lies between the two (the link dot
  // in the title bar and the band's strip: most of the hero), and when the
  // small change lays out, as the clock's tick does, the whole window. The
  // clock fires every 1,000 ms and the band steps every 125 ms, so once the
  // two meet they meet at every tick: the game page drew a third more. The
  // blinks and the clock keep clear of the steps of the band on the game
  // page and of the carousel's zoom and bar on home.
  const BEATS = [
    { view: 'game page', hash: '#in:g', big: '.g-band', step: 7000 / 56 },
    { view: 'home view', hash: '#in:home', big: '#featured .slide-img, #featured .ft-dot i', step: 7000 / 38 },
  ];
  for (const v of BEATS) {
    it(`on the ${v.view}, the blinks and the clock keep clear of the large steps`, async () => {
      const { page, ctx, errors } = await openPage({ replies: replies(false), hash: v.hash });
      await page.evaluate((big) => {
        const seen = window.__when = { big: [], '#hudLink .dot': [], '.live-dot': [], '#hudClock': [] };
        const note = (list) => new MutationObserver(() => list.push(performance.now()));
        for (const el of document.querySelectorAll(big)) note(seen.big).observe(el, { attributes: true, attributeFilter: ['style'] });
        for (const sel of ['#hudLink .dot', '.live-dot']) {
          const el = document.querySelector(sel);
          if (el) note(seen[sel]).observe(el, { attributes: true, attributeFilter: ['style'] });
        }
        note(seen['#hudClock']).observe(document.getElementById('hudClock'), { subtree: true, characterData: true, childList: true });
      }, v.big);
      await page.clock.runFor(15000);
      const when = await page.evaluate(() => window.__when);
      assert.ok(when.big.length >= 15000 / v.step - 8, `the large motion stepped ${when.big.length} times in 15 s`);
      assert.ok(when['#hudClock'].length >= 14, `the clock ticked ${when['#hudClock'].length} times in 15 s`);
      assert.ok(when['#hudLink .dot'].length >= 20, `the link dot stepped ${when['#hudLink .dot'].length} times in 15 s`);
      if (v.view === 'game page') assert.ok(when['.live-dot'].length >= 35, `the live dot stepped ${when['.live-dot'].length} times in 15 s`);
      // A quarter of the large motion's step apart, less the rounding of the timers.
      for (const [what, times] of Object.entries(when)) {
        if (what === 'big') continue;
        const near = times.map((t) => Math.min(...when.big.map((b) => Math.abs(b - t)))).filter((d) => d < v.step / 4 - 6);
        assert.deepEqual(near.map((d) => d.toFixed(1)), [], what + ': changes this close (ms) to a large step');
      }
      // And a frame or so apart from each other.
      const small = Object.entries(when).filter(([what]) => what !== 'big')
        .flatMap(([what, times]) => times.map((t) => ({ what, t }))).sort((a, b) => a.t - b.t);
      const together = small.slice(1).map((b, i) => [small[i], b]).filter(([a, b]) => b.t - a.t < 20)
        .map(([a, b]) => `${a.what} and ${b.what}, ${(b.t - a.t).toFixed(1)} ms apart`);
      assert.deepEqual(together, [], 'small changes in one frame');
      assert.deepEqual(errors, []);
      await ctx.close();
    });
  }
  // In the web engine a dot going to or from full opacity, or gaining or
  // losing an opacity of its own, repaints what holds it whole: the title
  // bar (1,280 × 52 px) for the link dot, the event tile for the live dot.
  // A blink's brightest step stays just under full, and the dot keeps its
  // own opacity between steps, so a step repaints the dot alone.
  it('a blink never steps to or from full opacity', async () => {
    const { page, ctx, errors } = await openPage({ replies: replies(false), hash: '#in:g' });
    await page.evaluate(() => {
      const seen = window.__opacity = {};
      for (const sel of ['#hudLink .dot', '.live-dot']) {
        const el = document.querySelector(sel);
        const note = () => (seen[sel] = seen[sel] || []).push(el.style.opacity ? getComputedStyle(el).opacity : 'none of its own');
        note();
        new MutationObserver(note).observe(el, { attributes: true, attributeFilter: ['style'] });
      }
    });
    await page.clock.runFor(5000);
    const seen = await page.evaluate(() => window.__opacity);
    for (const [sel, values] of Object.entries(seen)) {
      assert.ok(new Set(values).size >= 3, sel + ' did not blink: ' + values.join(' '));
      assert.deepEqual(values.filter((v) => !(+v < 1)), [], sel + ' at full opacity, or none of its own');
    }
    assert.deepEqual(Object.keys(seen).sort(), ['#hudLink .dot', '.live-dot']);
    assert.deepEqual(errors, []);
    await ctx.close();
  });
  // A new text node every second lays out the title bar and repaints it
  // whole; the clock's text changes in place instead, in a box of its own
  // size that lays out nothing around it.
  it('the clock ticks in place, in a box that fits its time and moves nothing beside it', async () => {
    const { page, ctx, errors } = await openPage({ replies: replies(false), hash: '#in:g' });
    const before = await page.evaluate(() => {
      window.__clockText = document.getElementById('hudClock').firstChild;
      return window.__clockText.data;
    });
    await page.clock.runFor(2000);
    const after = await page.evaluate(() => {
      const el = document.getElementById('hudClock');
      const range = document.createRange();
      range.selectNodeContents(el);
      const box = el.getBoundingClientRect(), text = range.getBoundingClientRect();
      const beside = () => document.getElementById('hudLinkTxt').getBoundingClientRect().left;
      const left = beside(), data = el.firstChild.data;
      el.firstChild.data = '00:00:00:00:00';
      const moved = beside() - left, grew = el.getBoundingClientRect().width - box.width;
      return { same: el.firstChild === window.__clockText, data, fit: [box.width - text.width, box.height - text.height], moved, grew, contain: getComputedStyle(el).contain };
    });
    assert.notEqual(after.data, before, 'the clock did not tick');
    assert.ok(after.same, 'each tick makes a new text node');
    for (const d of after.fit) assert.ok(Math.abs(d) < 0.5, 'the box does not fit its time: ' + after.fit.join());
    assert.deepEqual([after.moved, after.grew], [0, 0], 'a longer time moved the text beside it, or grew the box');
    // What keeps a tick's layout (and so its repaint) inside the clock in
    // the web engine: a fixed width alone still lays out the title bar.
    assert.ok(/\bsize\b/.test(after.contain) && /\blayout\b/.test(after.contain) || /strict/.test(after.contain), 'contain: ' + after.contain);
    assert.deepEqual(errors, []);
    await ctx.close();
  });
  // A repeating gradient is drawn as one gradient with a colour stop for
  // every stripe; each pixel repainted under it searched the stops (about
  // 1,300 under the scan lines that cover the window). Stripes are a small
  // tile repeated instead.
  it('no stripes are drawn with a repeating gradient', async () => {
    const { page, ctx, errors } = await openPage({ replies: replies(false), hash: '#in:g' });
    const found = await page.evaluate(() => {
      const out = [];
      const walk = (rules) => {
        for (const r of rules) {
          if (r.cssRules) walk(r.cssRules);
          if (r.style && /repeating-(linear|radial|conic)-gradient/.test(r.style.cssText)) out.push(r.selectorText);
        }
      };
      for (const sh of document.styleSheets) walk(sh.cssRules);
      return out;
    });
    assert.deepEqual(found, []);
    assert.deepEqual(errors, []);
    await ctx.close();
  });
  // The web engine works a gradient out afresh at every repainted pixel when
  // one tile of it covers all it paints, but draws a tile that repeats once
  // and copies it. Under the hero's band and pan and the carousel's steps
  // the shading, the band itself, the glow and the vignette were about a
  // sixth of the game page's cost. So a gradient over a large box repeats a
  // tile: a one-pixel strip for a straight one, and the window's vignette a
  // window-sized tile with a pixel of its box past each edge.
  it('no gradient over a large box is worked out at every pixel', async () => {
    const LARGE = 100000; // px², the content's glow in the top corner (420 × 210) fits
    for (const hash of ['#in:home', '#in:g', '#in:library', '#in:news']) {
      const { page, ctx, errors } = await openPage({ replies: replies(false), hash });
      const found = await page.evaluate((large) => {
        const out = [];
        const px = (v, of) => (v.endsWith('%') ? parseFloat(v) / 100 * of : parseFloat(v));
        for (const el of document.querySelectorAll('body *')) {
          if (!el.checkVisibility({ visibilityProperty: true })) continue;
          for (const pseudo of [null, '::before', '::after']) {
            const cs = getComputedStyle(el, pseudo);
            if (!cs.backgroundImage.includes('gradient') || (pseudo && cs.content === 'none')) continue;
            const box = el.getBoundingClientRect();
            const w = pseudo ? parseFloat(cs.width) || box.width : box.width;
            const h = pseudo ? parseFloat(cs.height) || box.height : box.height;
            const pad = (s) => parseFloat(cs['padding' + s]) || 0;
            const origin = cs.backgroundOrigin.split(', ');
            const sizes = cs.backgroundSize.split(', ');
            const repeats = cs.backgroundRepeat.split(', ');
            const images = [''];
            let depth = 0;
            for (const c of cs.backgroundImage) {
              depth += c === '(' ? 1 : c === ')' ? -1 : 0;
              if (c === ',' && !depth) images.push('');
              else images[images.length - 1] += c;
            }
            images.forEach((img, i) => {
              if (!/gradient/.test(img)) return;
              const o = origin[i % origin.length];
              const ow = o === 'content-box' ? w - pad('Left') - pad('Right') : w, oh = o === 'content-box' ? h - pad('Top') - pad('Bottom') : h;
              const [sw, sh = 'auto'] = sizes[i % sizes.length].split(' ');
              const tw = sw === 'auto' ? ow : px(sw, ow), th = sh === 'auto' ? oh : px(sh, oh);
              const r = repeats[i % repeats.length].split(' ');
              const [rx, ry] = r.length === 2 ? r.map((v) => v !== 'no-repeat')
                : [!['no-repeat', 'repeat-y'].includes(r[0]), !['no-repeat', 'repeat-x'].includes(r[0])];
              // One tile covers all it paints: drawn afresh at each pixel.
              const once = (!rx || tw >= w) && (!ry || th >= h);
              const area = Math.min(tw, w) * Math.min(th, h);
              if (once && area > large) out.push(`${el.id || el.className}${pseudo || ''}: ${Math.round(Math.min(tw, w))} × ${Math.round(Math.min(th, h))}`);
            });
          }
        }
        return out;
      }, LARGE);
      assert.deepEqual(found, [], hash);
      assert.deepEqual(errors, []);
      await ctx.close();
    }
  });
});

describe('the carousel\'s picture', () => {
  // Its zoom ends at scale 1 when the slide turns; a lone slide never turns,
  // so its picture eases in once and then stays.
  it('a lone slide eases in once and stays', async () => {
    const one = catalogOf(CATALOG.value.catalog.games, { slides: [{ image: 'assets/hero.jpg', title: 'One' }] });
    const { page, ctx, errors } = await openPage({ replies: { ...replies(false), get_catalog: one }, hash: '#in:home' });
    const scale = () => page.$eval('#featured .slide-img', (e) => new DOMMatrix(getComputedStyle(e).transform).a);
    assert.ok(await scale() > 1.03, 'starts zoomed in');
    await page.clock.runFor(7200);
    assert.equal(await scale(), 1);
    for (let k = 0; k < 4; k++) {
      await page.clock.runFor(2000);
      assert.equal(await scale(), 1, 'zooms again after ' + (9 + 2 * k) + ' s');
    }
    assert.deepEqual(errors, []);
    await ctx.close();
  });
});

describe('Reduce motion stops every motion', () => {
  // At rest and over the next slide turns nothing moves: what changes is a
  // readout (the clock) or a slide, and that at once, with the dot's bar
  // full and the hero's light band out of sight.
  const CASES = [
    { name: 'home', hash: '#in:home' },
    { name: 'game page', hash: '#in:g' },
    { name: 'game page, set through Settings while it moves', hash: '#in:g', motion: true,
      then: async (page) => { await page.click('#btnSettings'); await page.click('[data-set="reduce_motion"]'); await page.keyboard.press('Escape'); } },
  ];
  for (const c of CASES) {
    it(c.name, async () => {
      const { page, ctx, errors } = await openPage({ replies: replies(!c.motion), hash: c.hash });
      if (c.then) await c.then(page);
      await page.clock.runFor(1000);
      await watch(page);
      for (let k = 0; k < 3; k++) {
        await page.clock.runFor(7000);
        assert.deepEqual((await running(page)).map((a) => a.name), [], 'runs after ' + (k + 1) * 7 + ' s');
      }
      const seen = (await changes(page)).filter((m) => m.id !== 'hudClock');
      assert.deepEqual(seen.filter((m) => !m.slide), [], 'changes at rest');
      // The three turns of the carousel, each at once.
      assert.ok(new Set(seen.filter((m) => m.slide).map((m) => m.at)).size <= 3, 'the carousel changes between its turns');
      const rest = await page.evaluate(() => {
        // The bar and the band: an element of their own, or a generated one.
        const part = (sel, child) => {
          const e = document.querySelector(sel);
          const c = e && e.querySelector(child);
          return e && new DOMMatrix(getComputedStyle(c || e, c ? null : '::after').transform);
        };
        const bar = part('.ft-dot.on', 'i');
        const band = part('.g-hero', '.g-band');
        return { bar: bar && bar.a, band: band && -band.f };
      });
      if (c.hash === '#in:home') assert.equal(rest.bar, 1, 'the shown slide\'s bar is full');
      else assert.ok(rest.band >= 140, 'the light band rests above the hero');
      assert.deepEqual(errors, []);
      await ctx.close();
    });
  }
});

describe('an inactive window rests', () => {
  // How the ambient motions look now: transform and opacity of the link
  // dot, the live badge, the hero and what it holds directly, the shown
  // slide, its picture and its dot, generated decorations included.
  const AMBIENT = ['#hudLink .dot', '.live', '.live > *', '.g-hero', '.g-hero > *', '#featured .slide.on', '#featured .slide.on .slide-img', '.ft-dot.on', '.ft-dot.on > *'];
  const look = (page) => page.evaluate((sels) => [...new Set(sels.flatMap((s) => [...document.querySelectorAll(s)]))].flatMap((e) =>
    [null, '::before', '::after'].map((p) => { const c = getComputedStyle(e, p); return c.transform + ' ' + c.opacity; })).join(' | '), AMBIENT);
  // Animations running now, but for those of progress.
  const runningBut = (page) => page.evaluate(() => document.getAnimations().filter((a) => a.playState === 'running')
    .map((a) => a.effect.target).filter((t) => !t.closest('.bar, .ring')).map((t) => t.id || String(t.className.baseVal ?? t.className)));
  const VIEWS = [{ name: 'home', hash: '#in:home' }, { name: 'game page', hash: '#in:g' }];
  for (const v of VIEWS) {
    it(`${v.name}: its motion rests behind another window and picks up where it was; progress still shows`, async () => {
      const { page, ctx, errors } = await openPage({ replies: replies(false), hash: v.hash });
      // The view's entrance plays on the page's own time, not the test's
      // clock: let it end first, so only what repeats is left running.
      await page.evaluate(() => Promise.all(document.getAnimations()
        .filter((a) => a.effect.getComputedTiming().iterations !== Infinity).map((a) => a.finished)));
      await page.clock.runFor(2000);
      const front = await look(page);
      await page.clock.runFor(1000);
      assert.notEqual(await look(page), front, 'nothing moves in front');

      await windowActive(page, false);
      const rested = await look(page);
      await watch(page);
      // A download reports as it goes.
      await emit(page, 'mv-progress', { id: 'g', phase: 'downloading', done: 5, total: 10, speed: 0, files: 0, files_total: 1 });
      assert.match(await page.$eval('#sbGames [data-status="g"]', (e) => e.textContent), /50\s*%/, 'the sidebar shows the download');
      if (v.hash === '#in:g') {
        const fill = await page.evaluate(() => {
          const i = document.getElementById('gsBar');
          return { width: i.style.width, paused: i.getAnimations().some((a) => a.playState === 'paused') };
        });
        assert.deepEqual(fill, { width: '50%', paused: false }, 'the game page\'s bar fills');
      }
      await changes(page); // what the report changed
      for (let k = 0; k < 4; k++) {
        await page.clock.runFor(5000);
        assert.deepEqual(await runningBut(page), [], 'runs behind another window');
        assert.equal(await look(page), rested, 'moves behind another window');
      }
      const seen = (await changes(page)).filter((m) => m.id !== 'hudClock');
      assert.deepEqual(seen, [], 'changes behind another window');
      if (v.hash === '#in:home') assert.equal(await slideOn(page), 0, 'the carousel turns behind another window');

      await windowActive(page, true);
      assert.equal(await look(page), rested, 'picks up elsewhere than it was');
      await page.clock.runFor(1000);
      assert.notEqual(await look(page), rested, 'still at rest in front');
      if (v.hash === '#in:home') {
        // 3 s shown before, so the next slide is due 4 s after the window is active again.
        await page.clock.runFor(2800);
        assert.equal(await slideOn(page), 0);
        await page.clock.runFor(400);
        assert.equal(await slideOn(page), 1, 'the carousel turns again');
      }
      assert.deepEqual(errors, []);
      await ctx.close();
    });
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
