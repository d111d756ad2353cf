'use strict';
// Setup page in headless Chromium with a fake host bridge and fake timers:
// the install flow, progress painting and errors.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const { withPage, snap, calls, emit, settle, INSTALLED_DIR, GAME } = h;
const ARC = 653.5;

h.suite('setup page: install', () => {
  describe('install flow', () => {
    const verbs = [
      { installed: null, verb: 'Installing' },
      { installed: { dir: '/opt/mv', version: '0.3.4' }, verb: 'Updating' },
      { installed: { dir: '/opt/mv', version: '0.3.5' }, verb: 'Repairing' },
    ];
    for (const v of verbs) {
      it(`work page reads ${v.verb} v0.3.5 and sends the chosen options`, async () => {
        const st = h.state({ installed: v.installed, autostart: true, desktop: true });
        await withPage({ answers: { get_state: { resolve: st } } }, async (page) => {
          await page.click('label:has(#oDesktop)');
          await page.click('#btnInstall');
          const s = await snap(page);
          assert.equal(s.kEyebrow, `${v.verb} v0.3.5`);
          assert.equal(s.kTitle, v.verb);
          assert.deepEqual(s.on, ['pWork']);
          assert.deepEqual(s.chips, ['past:Configure', 'on:Install', 'Launch']);
          assert.match(s.app, /\bworking\b/);
          assert.equal(s.sys, 'SYS // WORKING');
          assert.equal(s.closeDisabled, true);
          assert.deepEqual(s.rows.map((r) => [r.label, r.code, r.cls]), [
            ['Preparing', 'PREP', ''], ['Installing launcher', 'WRITE', ''],
            ['Creating shortcuts', 'LINK', ''], ['Registering with the system', 'REG', '']]);
          const [inst] = await calls(page, 'install');
          assert.deepEqual(inst.args, { opts: {
            dir: v.installed ? '/opt/mv' : INSTALLED_DIR, games_root: '/home/player/Morvanta Games',
            desktop: false, autostart: true } }); // Desktop was ticked, then unticked
        });
      });
    }

    it('ignores Close and a second start while working, then shows the done page', async () => {
      await withPage({ answers: { get_state: { resolve: h.state() } } }, async (page) => {
        await page.click('#btnInstall');
        // the leaving page slides out and is let go after 450 ms
        assert.equal(await page.evaluate(() => document.getElementById('pWelcome').className), 'page out');
        await page.clock.runFor(450);
        assert.equal(await page.evaluate(() => document.getElementById('pWelcome').className), 'page');
        // even with the disabled state taken off, Close and Install do nothing while busy
        await page.evaluate(() => {
          document.getElementById('btnClose').disabled = false;
          document.getElementById('btnClose').click();
          document.getElementById('btnInstall').click();
        });
        assert.deepEqual((await calls(page)).map((c) => c.name), ['get_state', 'install']);

        await emit(page, { frac: 0, step: 4 });
        await settle(page, 'install', true, null);
        const s = await snap(page);
        assert.deepEqual(s.on, ['pDone']);
        assert.deepEqual(s.chips, ['past:Configure', 'past:Install', 'on:Launch']);
        assert.match(s.app, /\bdone\b/);
        assert.doesNotMatch(s.app, /\bworking\b/);
        assert.equal(s.closeDisabled, false);
        assert.equal(s.sys, 'SYS // COMPLETE');
        assert.equal(s.sidePct, '100%');
        assert.equal(s.dEyebrow, 'Install complete');
        assert.equal(s.dTitle, 'Ready for launch');
        assert.deepEqual(s.facts, [
          ['Location', INSTALLED_DIR, INSTALLED_DIR],
          ['Games folder', '/home/player/Morvanta Games', '/home/player/Morvanta Games'],
          ['Shortcuts', 'Start menu · Desktop', 'Start menu · Desktop'],
          ['Version', 'v0.3.5', 'v0.3.5']]);
        assert.equal(s.dMeta, 'Uninstall any time by running\nuninstall in the install folder');
        assert.equal(s.dOpts, true);
        assert.equal(s.btnFinish, 'Launch');
      });
    });

    const finishes = [
      { untick: false, label: 'Launch', launch: true },
      { untick: true, label: 'Finish', launch: false },
    ];
    for (const f of finishes) {
      it(`finish button reads ${f.label} and sends launch ${f.launch}`, async () => {
        await withPage({ answers: { get_state: { resolve: h.state() }, install: { resolve: null } } }, async (page) => {
          await page.click('label:has(#oDesktop)');
          await page.click('#btnInstall');
          await page.clock.runFor(500);
          if (f.untick) await page.click('label:has(#oLaunch)');
          const s = await snap(page);
          assert.equal(s.btnFinish, f.label);
          assert.deepEqual(s.facts[2], ['Shortcuts', 'Start menu', 'Start menu']);
          await page.click('#btnFinish');
          assert.deepEqual(await calls(page, 'finish'), [{ name: 'finish', args: { launch: f.launch } }]);
        });
      });
    }
  });

  describe('progress painting', () => {
    const install = [
      { ev: { frac: 0, step: 0 }, side: '000%', pct: '0%', p: 0, txt: 'Preparing', sys: 'PREP // DEPLOY',
        rows: [['run', 'PREP ▸'], ['', 'WRITE'], ['', 'LINK'], ['', 'REG']] },
      { ev: { frac: 0.5, step: 1 }, side: '038%', pct: '38%', p: 0.375, txt: 'Installing launcher',
        sys: 'WRITE // DEPLOY', rows: [['ok', 'OK'], ['run', 'WRITE ▸'], ['', 'LINK'], ['', 'REG']] },
      { ev: { frac: null, step: 3 }, side: '075%', pct: '75%', p: 0.75, txt: 'Registering with the system',
        sys: 'REG // DEPLOY', rows: [['ok', 'OK'], ['ok', 'OK'], ['ok', 'OK'], ['run', 'REG ▸']] },
      { ev: { step: 2 }, side: '050%', pct: '50%', p: 0.5, txt: 'Creating shortcuts', sys: 'LINK // DEPLOY',
        rows: [['ok', 'OK'], ['ok', 'OK'], ['run', 'LINK ▸'], ['', 'REG']] },
      // fractions out of range are held to the step
      { ev: { frac: 7, step: 1 }, side: '050%', pct: '50%', p: 0.5, txt: 'Installing launcher',
        sys: 'WRITE // DEPLOY', rows: [['ok', 'OK'], ['run', 'WRITE ▸'], ['', 'LINK'], ['', 'REG']] },
    ];
    for (const c of install) {
      it(`install event ${JSON.stringify(c.ev)}`, async () => {
        await withPage({ answers: { get_state: { resolve: h.state() } } }, async (page) => {
          await page.click('#btnInstall');
          await emit(page, c.ev);
          const s = await snap(page);
          assert.equal(s.sidePct, c.side);
          assert.equal(s.pPct, c.pct);
          assert.equal(s.fill, `${c.p * 100}%`);
          assert.ok(Math.abs(s.arc - ARC * (1 - c.p)) < 0.01, String(s.arc));
          assert.equal(s.pTxt, c.txt);
          assert.equal(s.sys, c.sys);
          assert.deepEqual(s.rows.map((r) => [r.cls, r.code]), c.rows);
        });
      });
    }

    it('step 4 marks every row OK at 100% and keeps the label; broken events change nothing', async () => {
      await withPage({ answers: { get_state: { resolve: h.state() } } }, async (page) => {
        await page.click('#btnInstall');
        await emit(page, { frac: 0, step: 2 });
        const mid = await snap(page);
        for (const bad of [null, 'x', {}, { step: 5 }, { step: -1 }, { step: 1.5 }, { step: 'two' }]) {
          await emit(page, bad);
        }
        assert.deepEqual(await snap(page), mid);
        await emit(page, { frac: 0, step: 4 });
        const s = await snap(page);
        assert.deepEqual(s.rows.map((r) => [r.cls, r.code]), [['ok', 'OK'], ['ok', 'OK'], ['ok', 'OK'], ['ok', 'OK']]);
        assert.equal(s.sidePct, '100%');
        assert.equal(s.pTxt, 'Creating shortcuts');
        assert.equal(s.sys, 'LINK // DEPLOY');
      });
    });

    it('events before any work still move the display', async () => {
      await withPage({ answers: { get_state: { resolve: h.state() } } }, async (page) => {
        await emit(page, { frac: 0.5, step: 1 });
        const s = await snap(page);
        assert.equal(s.pPct, '38%');
        assert.deepEqual(s.on, ['pWelcome']);
      });
    });

    it('uninstall keeps the skipped games row dimmed through every step', async () => {
      const st = h.state({ mode: 'uninstall', installed: { dir: INSTALLED_DIR, version: '0.3.5' },
        games: [GAME('a', 'Alpha', 10)] });
      await withPage({ answers: { get_state: { resolve: st } } }, async (page) => {
        await page.click('#btnUninstall');
        const rows = [];
        for (const step of [0, 1, 2, 3, 4]) {
          await emit(page, { frac: 0.25, step });
          const s = await snap(page);
          rows.push(s.rows[1]);
          if (step === 2) assert.equal(s.sys, 'DEL // REMOVE');
        }
        for (const r of rows) assert.deepEqual(r, { cls: 'skip', label: 'Removing games', code: 'SKIP' });
      });
    });
  });

  describe('errors', () => {
    const hostile = '<img src=x onerror="window.__pwned=1"><b>bold</b> & \'quotes\' "too"';
    const cases = [
      { rej: 'Disk write failed: No space left on device (os error 28)',
        msg: 'Disk write failed: No space left on device (os error 28)' },
      { rej: hostile, msg: hostile },
      { rej: '', msg: 'Unknown error' },
      { rej: null, msg: 'Unknown error' },
      { rej: { message: 'from an error object' }, msg: 'from an error object' },
      { rej: 42, msg: '42' },
    ];
    for (const c of cases) {
      it(`install rejected with ${JSON.stringify(c.rej)}`, async () => {
        await withPage({ answers: { get_state: { resolve: h.state() } } }, async (page) => {
          await page.click('#btnInstall');
          await emit(page, { frac: 0.5, step: 1 });
          await settle(page, 'install', false, c.rej);
          const s = await snap(page);
          assert.deepEqual(s.on, ['pError']);
          assert.equal(s.eTitle, 'Install failed');
          assert.equal(s.eMsg, c.msg);
          assert.equal(s.eMsgChildren, 0);
          assert.equal(s.sys, 'SYS // FAULT');
          assert.equal(s.sysBad, true);
          assert.equal(s.pPct, '38%', 'the point reached stays');
          assert.equal(s.closeDisabled, false);
          assert.equal(await page.evaluate(() => window.__pwned), undefined);
        });
      });
    }

    it('hostile names and paths from the state are shown as text', async () => {
      const evil = '<img src=x onerror="window.__pwned=1">';
      const st = h.state({ mode: 'uninstall', installed: { dir: evil, version: evil },
        games: [{ id: 'x', name: evil, path: evil, size: 1 }], games_root: evil });
      await withPage({ answers: { get_state: { resolve: st } } }, async (page) => {
        const s = await snap(page);
        assert.equal(s.uEyebrow, `Installed v${evil} · ${evil}`);
        assert.equal(s.gamesList, `${evil} (0 KB)`);
        assert.ok(s.uNote.includes(evil));
        assert.equal(await page.evaluate(() => document.querySelectorAll('main img').length), 0);
        assert.equal(await page.evaluate(() => window.__pwned), undefined);
      });
      await withPage({ answers: { get_state: { resolve: h.state({ default_dir: evil, games_root: evil }) } } },
        async (page) => {
          assert.equal((await snap(page)).fDirText, evil);
          await page.click('#btnInstall');
          await settle(page, 'install', true, null);
          assert.equal((await snap(page)).facts[0][1], evil);
          assert.equal(await page.evaluate(() => document.querySelectorAll('main img').length), 0);
        });
    });

    const backs = [
      { name: 'a failed first install left an entry: Repair', first: null,
        then: { dir: '/opt/mv', version: '0.3.5' }, button: 'Repair', dirDisabled: true,
        lead: 'This version is already installed. Repair puts the launcher, shortcuts and ' +
          'installed-apps entry back in place.' },
      { name: 'the old install is gone: Install with the lead of the markup',
        first: { dir: '/opt/mv', version: '0.3.4' }, then: null, button: 'Install', dirDisabled: false,
        lead: 'One launcher for every Morvanta game. No account needed.' },
    ];
    for (const b of backs) {
      it(`Back shows the fresh state: ${b.name}`, async () => {
        await withPage({ answers: { get_state: { resolve: h.state({ installed: b.first }) } } }, async (page) => {
          await page.click('#btnInstall');
          await settle(page, 'install', false, 'failed');
          await page.evaluate((st) => { window.__fake.answers.get_state = { resolve: st }; },
            h.state({ installed: b.then }));
          await page.click('#btnBack');
          const s = await snap(page);
          assert.deepEqual(s.on, ['pWelcome']);
          assert.equal(s.btnInstall, b.button);
          assert.equal(s.wLead, b.lead);
          assert.equal(s.btnDirDisabled, b.dirDisabled);
          assert.doesNotMatch(s.app, /\bdone\b/);
        });
      });
    }

    it('Try again repeats install with the same folders and boxes; Back reads the state again', async () => {
      const answers = { get_state: { resolve: h.state() }, pick_folder: { resolve: '/srv/mv' } };
      await withPage({ answers }, async (page) => {
        await page.click('#btnDir');
        await page.click('label:has(#oAutostart)');
        await page.click('#btnInstall');
        await settle(page, 'install', false, 'Choose a full install path.');
        await page.click('#btnRetry');
        let s = await snap(page);
        assert.deepEqual(s.on, ['pWork']);
        const installs = await calls(page, 'install');
        assert.equal(installs.length, 2);
        assert.deepEqual(installs[1].args, installs[0].args);
        assert.deepEqual(installs[1].args.opts, { dir: '/srv/mv', games_root: '/home/player/Morvanta Games',
          desktop: true, autostart: true });

        await emit(page, { frac: 0.5, step: 2 });
        await settle(page, 'install', false, 'again');
        await page.click('#btnBack');
        s = await snap(page);
        assert.deepEqual(s.on, ['pWelcome']);
        assert.equal(s.pPct, '0%');
        assert.equal(s.sidePct, '000%');
        assert.equal(s.fDir, INSTALLED_DIR, 'folders return to what get_state reports');
        assert.equal((await calls(page, 'get_state')).length, 2);
      });
    });
  });
});
