'use strict';
// Setup page in headless Chromium with a fake host bridge and fake timers:
// uninstall mode.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const { withPage, snap, calls, emit, settle, INSTALLED_DIR, GAME } = h;

h.suite('setup page: uninstall', () => {
  describe('uninstall mode', () => {
    const installed = { dir: INSTALLED_DIR, version: '0.3.5' };
    const pages = [
      { name: 'no games', st: { installed, games: [] },
        want: { rowGames: false, uNote: '', gamesList: '', uEyebrow: `Installed v0.3.5 · ${INSTALLED_DIR}`,
          // paths are case-sensitive: shown as they are
          uEyebrowShown: `INSTALLED V0.3.5 · ${INSTALLED_DIR}` } },
      { name: 'one game', st: { installed, games: [GAME('dh', 'DuneHollow', 5657088)] },
        want: { rowGames: true, gamesList: 'DuneHollow (5.4 MB)',
          uNote: 'Unless you tick it, your games stay on disk (/home/player/Morvanta Games/DuneHollow) ' +
            'and a new install of the launcher picks them up again.' } },
      { name: 'two games with a total', st: { installed, games: [GAME('a', 'Alpha', 1e9), GAME('b', 'Beta', 5e8)] },
        want: { gamesList: 'Alpha (0.93 GB) · Beta (476.8 MB) · 1.40 GB total',
          uNote: 'Unless you tick it, your games stay on disk (/home/player/Morvanta Games) ' +
            'and a new install of the launcher picks them up again.' } },
      { name: 'a missing size counts 0', st: { installed, games: [{ id: 'a', name: 'A', path: '/g/A' },
        { id: 'b', name: 'B', path: '/g/B', size: 999999 }] },
      want: { gamesList: 'A (0 KB) · B (977 KB) · 977 KB total' } },
      { name: 'not installed, launcher running', st: { installed: null, running: true },
        want: { uEyebrow: 'Morvanta Launcher', sys: 'LAUNCHER // RUNNING', frameTxt: 'MORVANTA // UNINSTALL // V0.3.5' } },
      { name: 'installed version shown in the frame', st: { installed: { dir: '/x', version: '0.3.1' } },
        want: { frameTxt: 'MORVANTA // UNINSTALL // V0.3.1', sys: 'SYS // STANDBY' } },
    ];
    for (const c of pages) {
      it(`confirmation page: ${c.name}`, async () => {
        const st = h.state({ mode: 'uninstall', ...c.st });
        await withPage({ answers: { get_state: { resolve: st } } }, async (page) => {
          const s = await snap(page);
          for (const [k, v] of Object.entries(c.want)) assert.deepEqual(s[k], v, k);
          assert.deepEqual(s.on, ['pUninstall']);
          assert.deepEqual(s.chips, ['on:Confirm', 'Remove', 'Done']);
          assert.equal(s.barTag, '// UNINSTALL');
          assert.match(s.app, /\buninst\b/);
          const boxes = await page.evaluate(() => ['oSettings', 'oGames'].map((id) => document.getElementById(id).checked));
          assert.deepEqual(boxes, [false, false]);
        });
      });
    }

    const flows = [
      { name: 'games kept, settings removed', games: [GAME('a', 'Alpha', 1)], tick: ['#oSettings'],
        opts: { remove_settings: true, remove_games: false },
        facts: ['Removed', 'Removed', 'Removed', 'Kept in /home/player/Morvanta Games'] },
      { name: 'games removed', games: [GAME('a', 'Alpha', 1)], tick: ['#oGames'],
        opts: { remove_settings: false, remove_games: true }, facts: ['Removed', 'Removed', 'Kept', 'Removed'] },
      { name: 'no games', games: [], tick: [], opts: { remove_settings: false, remove_games: false },
        facts: ['Removed', 'Removed', 'Kept', 'None installed'] },
      // Games whose folders the program would not touch come back by id.
      { name: 'one game kept', games: [GAME('a', 'Alpha', 1), GAME('b', 'Beta', 1)], tick: ['#oGames'],
        opts: { remove_settings: false, remove_games: true }, result: { kept_games: ['b'] },
        facts: ['Removed', 'Removed', 'Kept', 'Removed; kept: Beta'] },
      { name: 'every game kept, one not listed', games: [GAME('a', 'Alpha', 1)], tick: ['#oGames', '#oSettings'],
        opts: { remove_settings: true, remove_games: true }, result: { kept_games: ['a', 'zz'] },
        facts: ['Removed', 'Removed', 'Removed', 'Kept: Alpha, zz'] },
    ];
    for (const f of flows) {
      it(`flow: ${f.name}`, async () => {
        const st = h.state({ mode: 'uninstall', installed: { dir: INSTALLED_DIR, version: '0.3.4' }, games: f.games });
        await withPage({ answers: { get_state: { resolve: st } } }, async (page) => {
          for (const sel of f.tick) await page.click(`label:has(${sel})`);
          await page.click('#btnUninstall');
          let s = await snap(page);
          assert.equal(s.kEyebrow, 'Uninstalling v0.3.4');
          assert.deepEqual(s.rows.map((r) => r.label),
            ['Closing launcher', 'Removing games', 'Removing launcher', 'Cleaning up']);
          assert.deepEqual(await calls(page, 'uninstall'), [{ name: 'uninstall', args: { opts: f.opts } }]);
          await settle(page, 'uninstall', true, f.result ?? null);
          s = await snap(page);
          assert.deepEqual(s.on, ['pDone']);
          assert.equal(s.dEyebrow, 'Uninstall complete');
          assert.equal(s.dTitle, 'Signing off');
          assert.equal(s.dLead,
            'Morvanta Launcher is removed from this PC. Thanks for playing. See you in the hollows.');
          assert.deepEqual(s.facts.map((r) => r[0]), ['Launcher', 'Shortcuts', 'Settings', 'Games']);
          assert.deepEqual(s.facts.map((r) => r[1]), f.facts);
          assert.equal(s.dOpts, false);
          assert.equal(s.btnFinish, 'Close');
          assert.equal(s.dMeta, '');
          // the launch box stays ticked but uninstall never starts the launcher
          await page.click('#btnFinish');
          assert.deepEqual(await calls(page, 'finish'), [{ name: 'finish', args: { launch: false } }]);
        });
      });
    }

    it('error: Back returns to the confirmation page without reading the state; Try again repeats', async () => {
      const st = h.state({ mode: 'uninstall', installed: { dir: INSTALLED_DIR, version: '0.3.5' },
        games: [GAME('a', 'Alpha', 1)] });
      await withPage({ answers: { get_state: { resolve: st } } }, async (page) => {
        await page.click('label:has(#oGames)');
        await page.click('#btnUninstall');
        await settle(page, 'uninstall', false, 'Morvanta Launcher is still running.');
        let s = await snap(page);
        assert.equal(s.eTitle, 'Uninstall failed');
        assert.equal(s.eMsg, 'Morvanta Launcher is still running.');
        await page.click('#btnRetry');
        const un = await calls(page, 'uninstall');
        assert.equal(un.length, 2);
        assert.deepEqual(un[1].args, { opts: { remove_settings: false, remove_games: true } });
        await settle(page, 'uninstall', false, 'still');
        await page.click('#btnBack');
        s = await snap(page);
        assert.deepEqual(s.on, ['pUninstall']);
        assert.equal((await calls(page, 'get_state')).length, 1);
      });
    });

    it('Cancel finishes without launching', async () => {
      await withPage({ answers: { get_state: { resolve: h.state({ mode: 'uninstall' }) } } }, async (page) => {
        await page.click('#btnCancel');
        assert.deepEqual(await calls(page, 'finish'), [{ name: 'finish', args: { launch: false } }]);
      });
    });
  });
});
