'use strict';
// Right-to-left catalog texts (Arabic, Hebrew) in the left-to-right page: each
// is laid out in its own direction and kept apart from the fields beside it.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { useBrowser, info, game, installedGame, catalogOf, emit } = require('./harness');

const openPage = useBrowser();

const SCRIPTS = [
  {
    script: 'Arabic',
    name: 'مملكة الرمال الذهبية وأساطير الصحراء الكبرى',
    genre: 'استراتيجية',
    stage: 'نسخة تجريبية',
    notice: 'تحديث جديد متاح الآن',
  },
  {
    script: 'Hebrew',
    name: 'ממלכת החולות הזהובים ואגדות המדבר הגדול',
    genre: 'אסטרטגיה',
    stage: 'גרסת בטא',
    notice: 'עדכון חדש זמין עכשיו',
  },
];

function fixture(t, over = {}) {
  const g = game('r', { name: t.name, genre: t.genre, stage: t.stage, channels: [
    { id: 'live', name: 'Live', version: '0.3.0', manifest: '/m/r.json', size: 300000 },
  ] });
  return {
    replies: {
      get_info: { value: info({ games: { r: installedGame('0.3.0', { size: 300000 }) } }) },
      get_catalog: catalogOf([g], { notices: [{ id: 'n1', title: t.notice, body: t.genre, date: '2026-12-01T10:00:00Z' }] }),
      ...over,
    },
    hash: '#in:home!',
  };
}

// The innermost element under `sel` that holds exactly `text`, with its
// resolved direction and bidi isolation; null when no element holds it alone.
const field = (page, sel, text) => page.evaluate(([s, t]) => {
  const hits = [...document.querySelectorAll(s)].flatMap((root) => [root, ...root.querySelectorAll('*')])
    .filter((e) => e.textContent.trim() === t);
  const e = hits[hits.length - 1];
  if (!e) return null;
  const cs = getComputedStyle(e);
  return { dir: cs.direction, isolated: /isolate|plaintext/.test(cs.unicodeBidi) };
}, [sel, text]);

// Where the characters of `text` inside `sel` are drawn, joined over all their pieces.
const textBox = (page, sel, text) => page.$eval(sel, (root, t) => {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const i = n.data.indexOf(t);
    if (i < 0) continue;
    const r = document.createRange();
    r.setStart(n, i);
    r.setEnd(n, i + t.length);
    const rs = [...r.getClientRects()].filter((x) => x.width > 0);
    return { left: Math.min(...rs.map((x) => x.left)), right: Math.max(...rs.map((x) => x.right)) };
  }
  return null;
}, text);

describe('right-to-left catalog texts', () => {
  // Where each name shows, and what brings it there.
  const surfaces = [
    { where: 'sidebar', sel: '#sbGames [data-go="r"]', text: (t) => t.name },
    { where: 'game card', sel: '.gcard[data-go="r"]', text: (t) => t.name },
    { where: 'library row name', sel: '#vLibrary .lib-row', text: (t) => t.name },
    { where: 'library row genre', sel: '#vLibrary .lib-meta', text: (t) => t.genre },
    { where: 'library row stage', sel: '#vLibrary .lib-meta', text: (t) => t.stage },
    {
      where: 'play bar while playing', sel: '#gsTitle', text: (t) => t.name, hash: '#in:r!',
      prep: (page) => emit(page, 'mv-launched', { id: 'r' }),
    },
    {
      where: 'toast', sel: '#toasts .tm', text: (t) => t.name,
      prep: (page) => emit(page, 'mv-done', { id: 'r', ok: false, cancelled: false, error: '404 not found' }),
    },
    { where: 'notification', sel: '#bellBody', text: (t) => t.notice },
  ];
  for (const t of SCRIPTS) {
    for (const s of surfaces) {
      it(`${t.script}: the ${s.where} lays it out right to left, isolated`, async () => {
        const { page, ctx, errors } = await openPage({ ...fixture(t), ...(s.hash ? { hash: s.hash } : {}) });
        if (s.prep) await s.prep(page);
        assert.deepEqual(await field(page, s.sel, s.text(t)), { dir: 'rtl', isolated: true });
        assert.deepEqual(errors, []);
        await ctx.close();
      });
    }

    it(`${t.script}: a cut sidebar name keeps its start and loses its end`, async () => {
      const { page, ctx } = await openPage(fixture(t));
      const sel = '#sbGames [data-go="r"] b';
      const got = await page.$eval(sel, (b) => {
        const r = b.getBoundingClientRect();
        return { left: r.left, right: r.right, cut: b.scrollWidth > b.clientWidth, title: b.title };
      });
      assert.ok(got.cut, 'the long name does not fit');
      assert.equal(got.title, t.name, 'the whole name is its tooltip');
      const words = t.name.split(' ');
      const first = await textBox(page, sel, words[0]);
      const last = await textBox(page, sel, words[words.length - 1]);
      assert.ok(first.left >= got.left && first.right <= got.right + 0.5, `first word ${JSON.stringify(first)} shows in ${JSON.stringify(got)}`);
      assert.ok(last.left < got.left, 'the cut falls at the name\'s end, on the left');
      await ctx.close();
    });

    it(`${t.script}: the library line keeps its fields in order`, async () => {
      const { page, ctx } = await openPage({ ...fixture(t), hash: '#in:library!' });
      const sel = '#vLibrary .lib-meta';
      const genre = await textBox(page, sel, t.genre);
      const stage = await textBox(page, sel, t.stage);
      const ver = await textBox(page, sel, 'v0.3.0');
      const num = await textBox(page, sel, '293');
      const unit = await textBox(page, sel, 'KB');
      assert.ok(genre.right <= stage.left, 'genre, then stage');
      assert.ok(stage.right <= ver.left, 'stage, then version');
      assert.ok(ver.right <= num.left && num.right <= unit.left && unit.left - num.right < 20, 'version, then the size whole');
      await ctx.close();
    });
  }
});
