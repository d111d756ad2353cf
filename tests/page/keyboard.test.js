'use strict';
// The page from the keyboard alone: Tab lands only on what the player sees,
// each stop shows its mark, a dialog holds the focus while it is open and
// gives it back to what opened it, and what acts on a click acts on Enter.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { useBrowser, info, game, installedGame, CHANNELS, catalogOf, calls, pixelsChanged } = require('./harness');

const openPage = useBrowser();

const CATALOG = catalogOf([
  game('g', { name: 'Gamma', cover: 'assets/dh-cover.jpg', hero: 'assets/hero.jpg', notes: '/notes', status: '/status', channels: CHANNELS }),
  game('h', { name: 'Hotel', cover: 'assets/dh-cover.jpg', hero: 'assets/hero.jpg' }),
], {
  coming_soon: [{ name: 'Next', text: 'Soon' }],
  slides: [
    { image: 'assets/hero.jpg', eyebrow: 'New', title: 'Gamma', text: 'One.', cta: 'Open', game: 'g' },
    { image: 'assets/hero.jpg', eyebrow: 'New', title: 'Hotel', text: 'Two.', cta: 'Open', game: 'h' },
  ],
  news: [
    { game: 'g', tag: 'Update', date: '2026-11-24', title: 'Patch', body: 'Fixes.', url: 'https://example.com/patch' },
    { tag: 'Studio', date: '2026-11-20', title: 'Hello', body: 'Text.' },
  ],
  notices: [{ id: 'n1', title: 'Gamma event', body: 'Come and see.', date: '2026-12-01T10:00:00Z', go: 'g' }],
});
const REPLIES = {
  get_info: { value: info({ games: { g: installedGame('1.0.0', { path: '/home/p/Games/G' }) } }) },
  get_catalog: CATALOG,
  fetch_json: { byUrl: { '/notes': { value: [{ version: '1.0.0', date: '2026-11-24', sections: [{ name: 'New', items: ['A'] }] }] }, '/status': { value: { online: true, players: 3 } } } },
};
// Motion off ("!"), so each picture is the page at rest.
const open = (hash, replies = {}) => openPage({ replies: { ...REPLIES, ...replies }, hash });

// The focused element as the player meets it: where it is, and everything
// that keeps it from being seen (`scope`: the selector of the one layer the
// focus must stay in, when a dialog holds it).
const focusStop = (page, scope) => page.evaluate((sc) => {
  const a = document.activeElement;
  if (!a || a === document.body || a === document.documentElement) return { lost: true, desc: 'nothing focused' };
  window.__k = window.__k || 0;
  if (!a.__key) a.__key = ++window.__k;
  const r = a.getBoundingClientRect();
  const txt = (a.getAttribute('aria-label') || a.title || a.textContent || '').trim().replace(/\s+/g, ' ').slice(0, 24);
  const desc = a.tagName.toLowerCase() + (a.id ? '#' + a.id : '') + [...a.classList].map((c) => '.' + c).join('') +
    (a.dataset.go ? '[go=' + a.dataset.go + ']' : '') + (a.dataset.url ? '[url]' : '') + ' "' + txt + '"';
  const problems = [];
  if (!a.checkVisibility({ opacityProperty: true, visibilityProperty: true })) problems.push('not shown');
  if (a.closest('[inert]')) problems.push('inert');
  const slide = a.closest('.slide');
  if (slide && !slide.classList.contains('on')) problems.push('in a carousel slide not shown');
  const view = a.closest('.view');
  if (view && !view.classList.contains('active')) problems.push('in a view not shown');
  if (sc && !a.closest(sc)) problems.push('outside ' + sc);
  if (r.width < 1 || r.height < 1 || r.right <= 0 || r.bottom <= 0 || r.left >= innerWidth || r.top >= innerHeight) problems.push('off screen');
  else {
    const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    if (!top || (top !== a && !a.contains(top))) problems.push('under ' + (top ? top.tagName.toLowerCase() + (top.id ? '#' + top.id : '') + [...top.classList].map((c) => '.' + c).join('') : 'nothing'));
  }
  if (!a.matches(':focus-visible')) problems.push('no keyboard focus mark');
  return { key: a.__key, desc, problems, box: { x: r.left, y: r.top, width: r.width, height: r.height } };
}, scope || null);

// The focus mark is seen: the focused control against itself unfocused
// differs along a line of pixels at least as long as half its outline.
async function markSeen(page, box) {
  const out = 4;
  const x = Math.max(0, Math.floor(box.x) - out), y = Math.max(0, Math.floor(box.y) - out);
  const clip = { x, y, width: Math.min(1280, Math.ceil(box.x + box.width) + out) - x, height: Math.min(760, Math.ceil(box.y + box.height) + out) - y };
  const changed = await pixelsChanged(page, clip, () => page.evaluate(() => { window.__f = document.activeElement; window.__f.blur(); }));
  await page.evaluate(() => window.__f.focus({ preventScroll: true }));
  return { changed, need: Math.round(box.width + box.height) };
}

// Presses Tab (or Shift+Tab) until the focus comes back to its first stop,
// checking every stop on the way; gives the stops.
async function walk(page, { shift = false, scope = null, max = 70, marks = true } = {}) {
  const stops = [];
  for (let i = 0; i < max; i++) {
    await page.keyboard.press(shift ? 'Shift+Tab' : 'Tab');
    const s = await focusStop(page, scope);
    assert.ok(!s.lost, `Tab ${i + 1} (after ${stops.map((x) => x.desc).slice(-2).join(', ') || 'the start'}): the focus went nowhere`);
    if (stops.length && s.key === stops[0].key) return stops;
    assert.deepEqual(s.problems, [], `Tab ${i + 1} lands on ${s.desc}`);
    if (marks) {
      const m = await markSeen(page, s.box);
      assert.ok(m.changed >= m.need, `${s.desc}: its focus mark changes ${m.changed} pixels (want ${m.need})`);
    }
    stops.push(s);
  }
  assert.fail(`Tab did not come round to its first stop in ${max} presses: ${stops.map((s) => s.desc).join(', ')}`);
  return stops;
}
const active = (page) => page.evaluate(() => {
  const a = document.activeElement;
  return a && a !== document.body ? a.id || a.tagName.toLowerCase() + [...a.classList].map((c) => '.' + c).join('') : 'nothing';
});
const shownView = (page) => page.$eval('#content > .view.active', (e) => e.dataset.view);
// Focuses `sel` as the keyboard would have left it (a key pressed first).
async function keyFocus(page, sel) {
  await page.keyboard.press('Shift');
  await page.focus(sel);
}

describe('Tab lands only on what is seen, with its mark', () => {
  const VIEWS = [
    { name: 'home (carousel, game cards, news)', hash: '#in:home!', want: ['.slide.on .btn', '.gcard[data-go="g"]', '.gcard[data-go="h"]', '.ncard[data-url]'] },
    { name: 'library', hash: '#in:library!', want: ['#vLibrary [data-act="g"]'] },
    { name: 'news', hash: '#in:news!', want: ['#newsFilter .chip', '#newsGrid .ncard[data-url]'] },
    { name: 'game page', hash: '#in:g!', want: ['#play', '#verSel', '#gear', '#gTabs [data-p="notes"]', '#toNotes', '#vGame .ncard[data-url]'] },
  ];
  for (const v of VIEWS) {
    it(`${v.name}: round the page forwards and back`, async () => {
      const { page, ctx, errors } = await open(v.hash);
      const stops = await walk(page);
      for (const sel of v.want) {
        const keys = await page.$$eval(sel, (els) => els.map((e) => e.__key || 0));
        assert.ok(keys.some((k) => stops.some((s) => s.key === k)), `${sel} is among the stops: ${stops.map((s) => s.desc).join(', ')}`);
      }
      const back = await walk(page, { shift: true, marks: false });
      assert.equal(back.length, stops.length, 'Shift+Tab passes the same stops');
      assert.deepEqual(errors, []);
      await ctx.close();
    });
  }

  it('a carousel slide that moves on while its button has the focus hands the focus to the slide shown', async () => {
    const { page, ctx } = await open('#in:home!');
    await keyFocus(page, '.slide.on .btn');
    await page.clock.runFor(7000);
    const s = await focusStop(page);
    assert.deepEqual(s.problems, [], s.desc);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.go), 'h');
    await page.keyboard.press('Enter');
    assert.equal(await shownView(page), 'game');
    assert.equal(await page.$eval('.g-wm', (e) => e.textContent), 'Hotel');
    await ctx.close();
  });

  it('the launcher-update lock: only its own button and the window buttons take the focus', async () => {
    const { page, ctx } = await open('#in:g!', { self_update_check: { value: { available: true, current: '0.3.5', version: '0.4.0' } }, self_update_download: { error: 'disk full' } });
    assert.ok(await page.evaluate(() => document.getElementById('app').classList.contains('locked')));
    const stops = await walk(page);
    assert.deepEqual(stops.map((s) => s.desc.split(' ')[0]).sort(), ['button#btnClose.winbtn.close', 'button#btnMin.winbtn', 'button#lockRetry.btn']);
    await ctx.close();
  });
});

describe('what acts on a click acts on Enter', () => {
  const CASES = [
    { name: 'a game card on home opens its page', hash: '#in:home!', sel: '.gcard[data-go="h"]', done: async (page) => (await shownView(page)) === 'game' && (await page.$eval('.g-wm', (e) => e.textContent)) === 'Hotel' },
    { name: 'a news card opens its link', hash: '#in:home!', sel: '#vHome .ncard[data-url]', done: async (page) => (await calls(page, 'open_url')).length === 1 },
    { name: 'a notification opens its game', hash: '#in:home!', pre: async (page) => { await keyFocus(page, '#btnBell'); await page.keyboard.press('Enter'); }, sel: '#bellBody [data-go="g"]', done: async (page) => (await shownView(page)) === 'game' },
    { name: '"View library" opens the library', hash: '#in:home!', sel: '#vHome .sec-head [data-go="library"]', done: async (page) => (await shownView(page)) === 'library' },
    { name: 'the latest update\'s "Patch notes" opens the notes tab', hash: '#in:g!', sel: '#toNotes', done: (page) => page.$eval('#gTabs [data-p="notes"]', (e) => e.classList.contains('on')) },
  ];
  for (const c of CASES) {
    it(`${c.name}, and the next Tab goes on from there`, async () => {
      const { page, ctx, errors } = await open(c.hash);
      if (c.pre) await c.pre(page);
      // Reached by Tab from the start of the page.
      let s = null;
      for (let i = 0; i < 60; i++) {
        await page.keyboard.press('Tab');
        if (await page.evaluate((sel) => document.activeElement.matches(sel), c.sel)) { s = await focusStop(page); break; }
      }
      assert.ok(s, c.sel + ' reached by Tab');
      assert.deepEqual(s.problems, [], s.desc);
      await page.keyboard.press('Enter');
      await page.clock.runFor(50);
      assert.ok(await c.done(page), 'Enter did what a click does');
      await page.keyboard.press('Tab');
      const next = await focusStop(page);
      assert.ok(!next.lost, 'the Tab after Enter lands somewhere');
      assert.deepEqual(next.problems, [], next.desc);
      assert.deepEqual(errors, []);
      await ctx.close();
    });
  }
});

describe('a dialog holds the focus and gives it back', () => {
  // How the dialog opens from the keyboard, what holds the focus meanwhile,
  // how it closes, and where the focus goes back to.
  const toGameSettings = async (page) => {
    await keyFocus(page, '#gear');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.textContent.trim()), 'Game settings');
    await page.keyboard.press('Enter');
  };
  const toUninstall = async (page) => {
    await keyFocus(page, '#gear');
    await page.keyboard.press('Enter');
    for (let i = 0; i < 6 && !(await page.evaluate(() => document.activeElement.dataset.gact === 'uninstall')); i++) await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await page.clock.runFor(10);
  };
  const CASES = [
    { name: 'Settings from the title bar, closed by Escape', hash: '#in:home!', opener: '#btnSettings', dialog: '#settings', close: (page) => page.keyboard.press('Escape'), back: 'btnSettings' },
    {
      name: 'Settings from the sidebar, closed by its close button', hash: '#in:home!', opener: '#sidebar .sb-link', dialog: '#settings', back: 'a.sb-link',
      close: async (page) => {
        await page.focus('#settings .modal-x');
        await page.keyboard.press('Enter');
      },
    },
    { name: 'Settings from a click, closed by a click outside the card', hash: '#in:home!', opener: '#btnSettings', dialog: '#settings', mouse: true, close: (page) => page.mouse.click(30, 700), back: 'btnSettings', mark: false },
    { name: 'Settings from the game options menu, back to that menu\'s button', hash: '#in:g!', open: toGameSettings, dialog: '#settings', close: (page) => page.keyboard.press('Escape'), back: 'gear' },
    {
      name: 'the uninstall question, answered Cancel', hash: '#in:g!', open: toUninstall, dialog: '#confirm', back: 'gear',
      close: async (page) => {
        await page.keyboard.press('Escape'); // holds: the question wants an answer
        assert.equal(await page.$eval('#confirm', (e) => e.hidden), false);
        await page.focus('#cfNo');
        await page.keyboard.press('Enter');
      },
    },
  ];
  for (const c of CASES) {
    it(c.name, async () => {
      const { page, ctx, errors } = await open(c.hash);
      if (c.open) await c.open(page);
      else if (c.mouse) await page.click(c.opener);
      else {
        await keyFocus(page, c.opener);
        await page.keyboard.press('Enter');
      }
      await page.clock.runFor(10);
      assert.equal(await page.$eval(c.dialog, (e) => e.hidden), false, 'the dialog is open');
      const first = await focusStop(page, c.dialog + ' .modal-card');
      assert.ok(!first.lost, 'the dialog took the focus');
      assert.deepEqual(first.problems.filter((p) => p !== 'no keyboard focus mark'), [], 'the dialog took the focus: ' + first.desc);
      // Round the dialog both ways: every stop inside it.
      const fwd = await walk(page, { scope: c.dialog + ' .modal-card', marks: !c.mouse });
      const bwd = await walk(page, { shift: true, scope: c.dialog + ' .modal-card', marks: false });
      assert.equal(bwd.length, fwd.length, 'Shift+Tab passes the same stops');
      await c.close(page);
      await page.clock.runFor(10);
      assert.equal(await page.$eval(c.dialog, (e) => e.hidden), true, 'the dialog closed');
      assert.equal(await active(page), c.back, 'the focus went back');
      if (c.mark !== false) assert.ok(await page.evaluate(() => document.activeElement.matches(':focus-visible')), 'with its mark');
      await page.keyboard.press('Tab');
      const next = await focusStop(page);
      assert.ok(!next.lost, 'Tab goes on from there');
      assert.deepEqual(next.problems.filter((p) => c.mark !== false || p !== 'no keyboard focus mark'), [], next.desc);
      assert.deepEqual(errors, []);
      await ctx.close();
    });
  }

  it('Settings closed by the launcher-update lock: the focus goes to the lock, not under it', async () => {
    const { page, ctx } = await open('#in:home!', { self_update_download: { hold: true } });
    await keyFocus(page, '#btnSettings');
    await page.keyboard.press('Enter');
    await page.evaluate(() => { window.__fake.replies.self_update_check = { value: { available: true, current: '0.3.5', version: '0.4.0' } }; });
    await page.click('#settings .set-nav [data-pane="about"]');
    await keyFocus(page, '#btnSelfCheck');
    await page.keyboard.press('Enter');
    await page.clock.runFor(10);
    assert.ok(await page.evaluate(() => document.getElementById('app').classList.contains('locked')));
    assert.ok(await page.evaluate(() => document.getElementById('lock').contains(document.activeElement)), 'the focus is on the lock: ' + await active(page));
    const stops = await walk(page);
    assert.deepEqual(stops.map((s) => s.desc.split(' ')[0]).sort(), ['button#btnClose.winbtn.close', 'button#btnMin.winbtn']);
    await ctx.close();
  });

  // WebKitGTK gives Shift+Tab (ISO_Left_Tab) the key "Unidentified" and
  // the code Tab: the dialog holds the focus all the same.
  it('Shift+Tab as WebKitGTK names it comes round the dialog too', async () => {
    const { page, ctx } = await open('#in:home!');
    await keyFocus(page, '#btnSettings');
    await page.keyboard.press('Enter');
    const first = await active(page);
    const last = await page.evaluate(() => {
      document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Unidentified', code: 'Tab', keyCode: 9, shiftKey: true, bubbles: true, cancelable: true }));
      return document.activeElement.className;
    });
    assert.equal(last, 'toggle', 'from ' + first + ' round to the last control of the dialog');
    await ctx.close();
  });

  it('Escape in a menu closes it and leaves the focus on its button', async () => {
    const { page, ctx } = await open('#in:g!');
    await keyFocus(page, '#gear');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Tab');
    const s = await focusStop(page);
    assert.ok(s.desc.includes('Game settings'), s.desc);
    assert.deepEqual(s.problems, [], s.desc);
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('#gearMenu', (e) => e.hidden), true);
    assert.equal(await active(page), 'gear');
    await ctx.close();
  });
});
