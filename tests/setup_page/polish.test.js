'use strict';
// Setup page, uninstall mode: the work page names what is really done, and
// the games that would be removed are all readable.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const { withPage, snap, emit, INSTALLED_DIR, GAME } = h;

h.suite('setup page: what uninstall says', () => {
  const installed = { dir: INSTALLED_DIR, version: '0.3.5' };

  describe('the games step', () => {
    // Ticked or not, the label under the bar and the status name the step as done.
    const cases = [
      ['games kept', false, 'Keeping games', 'SKIP // REMOVE', 'SKIP'],
      ['games removed', true, 'Removing games', 'PURGE // REMOVE', 'PURGE ▸'],
    ];
    for (const [name, tick, pTxt, sys, code] of cases) {
      it(`while it runs: ${name}`, async () => {
        const st = h.state({ mode: 'uninstall', installed, games: [GAME('a', 'Alpha', 1e6)] });
        await withPage({ answers: { get_state: { resolve: st } } }, async (page) => {
          if (tick) await page.click('label:has(#oGames)');
          await page.click('#btnUninstall');
          await emit(page, { step: 1, frac: 0.25 });
          const s = await snap(page);
          assert.deepEqual([s.pTxt, s.sys, s.rows[1].code], [pTxt, sys, code]);
          // The next step is named again as usual.
          await emit(page, { step: 2, frac: 0 });
          const n = await snap(page);
          assert.deepEqual([n.pTxt, n.sys], ['Removing launcher', 'DEL // REMOVE']);
        });
      });
    }
  });

  describe('the list of games', () => {
    const many = Array.from({ length: 9 }, (_, i) => GAME('g' + i, 'The Long-Named Game Number ' + (i + 1), (i + 1) * 1e8));
    const cases = [
      ['two games', many.slice(0, 2)],
      ['nine games with long names', many],
      ['one name without spaces', [GAME('w', 'W'.repeat(120), 5e6)]],
    ];
    for (const [name, games] of cases) {
      it(`is shown whole, wrapped or scrolled, with a tooltip: ${name}`, async () => {
        const st = h.state({ mode: 'uninstall', installed, games });
        await withPage({ answers: { get_state: { resolve: st } } }, async (page) => {
          const got = await page.$eval('#gamesList', (e) => ({
            text: e.textContent, title: e.title, cutX: e.scrollWidth > e.clientWidth + 1,
            // What does not fit can be scrolled to.
            reachable: getComputedStyle(e).overflowY === 'auto' || e.scrollHeight <= e.clientHeight + 1,
            ellipsis: getComputedStyle(e).textOverflow === 'ellipsis' && e.scrollWidth > e.clientWidth,
          }));
          for (const g of games) assert.ok(got.text.includes(g.name), g.name);
          assert.equal(got.title, got.text);
          assert.deepEqual([got.cutX, got.reachable, got.ellipsis], [false, true, false]);
          // The row keeps the page's buttons visible.
          const fits = await page.evaluate(() => {
            const b = document.getElementById('btnUninstall').getBoundingClientRect();
            return b.bottom <= window.innerHeight && b.height > 0;
          });
          assert.ok(fits, 'the Uninstall button stays on the page');
        });
      });
    }
  });
});
