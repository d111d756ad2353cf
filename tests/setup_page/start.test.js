'use strict';
// Setup page in headless Chromium with a fake host bridge and fake timers:
// the welcome page, folder choice, window buttons, start-up, preview and markup.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');
const { withPage, snap, calls, emit, settle, INSTALLED_DIR, GAME } = h;

h.suite('setup page: start', () => {
  describe('welcome page in install mode', () => {
    const cases = [
      {
        name: 'not installed: Install, both folders free, desktop ticked whatever the state says',
        st: { installed: null, desktop: false, autostart: true },
        want: {
          wEyebrow: 'Morvanta game launcher', wTitle: 'Install Morvanta Launcher', btnInstall: 'Install',
          wLead: 'One launcher for every Morvanta game. No account needed.',
          fDir: INSTALLED_DIR, btnDirDisabled: false, btnDirTitle: null,
          oDesktop: true, oAutostart: true, running: false, sys: 'SYS // READY',
        },
      },
      {
        name: 'older version installed: Update, folder fixed to the installed one',
        st: { installed: { dir: '/opt/mv', version: '0.3.4' }, desktop: false },
        want: {
          wEyebrow: 'Installed v0.3.4 → v0.3.5', wTitle: 'Update Morvanta Launcher', btnInstall: 'Update',
          wLead: 'Installs the new launcher over your current one. Your games and settings stay as they are.',
          fDir: '/opt/mv', btnDirDisabled: true,
          btnDirTitle: 'Already installed here. Uninstall first to move it.', oDesktop: false, oAutostart: false,
        },
      },
      {
        name: 'newer version installed still reads as Update (plain text comparison)',
        st: { installed: { dir: '/opt/mv', version: '0.4.0' }, desktop: true },
        want: { wEyebrow: 'Installed v0.4.0 → v0.3.5', btnInstall: 'Update', oDesktop: true },
      },
      {
        name: 'same version installed: Repair',
        st: { installed: { dir: '/opt/mv', version: '0.3.5' } },
        want: {
          wEyebrow: 'Installed v0.3.5', wTitle: 'Repair Morvanta Launcher', btnInstall: 'Repair',
          wLead: 'This version is already installed. Repair puts the launcher, shortcuts and ' +
            'installed-apps entry back in place.',
        },
      },
      {
        name: 'launcher running: warning and status',
        st: { running: true },
        want: { running: true, sys: 'LAUNCHER // RUNNING' },
      },
    ];
    for (const c of cases) {
      it(c.name, async () => {
        await withPage({ answers: { get_state: { resolve: h.state(c.st) } } }, async (page) => {
          const s = await snap(page);
          for (const [k, v] of Object.entries(c.want)) assert.deepEqual(s[k], v, k);
          assert.deepEqual(s.on, ['pWelcome']);
          assert.deepEqual(s.chips, ['on:Configure', 'Install', 'Launch']);
          assert.equal(s.app, 'app');
          assert.equal(s.wTitleAccent, 'Morvanta');
          assert.equal(s.fGames, '/home/player/Morvanta Games');
          assert.equal(s.wMeta, 'Launcher v0.3.5 · 5.4 MB\nPer-user install · no admin needed');
          assert.equal(s.frameTxt, 'MORVANTA // SETUP // V0.3.5');
        });
      });
    }

    it('fills the tick ring, runs the clock and listens to setup-progress only', async () => {
      await withPage({ answers: { get_state: { resolve: h.state() } } }, async (page) => {
        const ticks = await page.evaluate(() => ({
          all: document.querySelectorAll('#ticks line').length,
          big: document.querySelectorAll('#ticks line.big').length,
          first: ['x1', 'y1', 'x2', 'y2'].map((a) => document.querySelector('#ticks line').getAttribute(a)),
        }));
        assert.deepEqual(ticks, { all: 72, big: 12, first: ['254.00', '140.00', '262.00', '140.00'] });
        assert.equal((await snap(page)).clock, '09:05:07');
        await page.clock.runFor(2000);
        assert.equal((await snap(page)).clock, '09:05:09');
        assert.deepEqual(await page.evaluate(() => window.__fake.listening()), ['setup-progress']);
        assert.deepEqual(await calls(page), [{ name: 'get_state', args: {} }]);
      });
    });

    it('cuts a long path at its start and keeps the whole path as the tooltip', async () => {
      const dir = '/home/player/' + 'very-long-folder-name/'.repeat(6) + 'Morvanta Launcher';
      await withPage({ answers: { get_state: { resolve: h.state({ default_dir: dir }) } } }, async (page) => {
        const box = await page.evaluate(() => {
          const e = document.getElementById('fDir');
          const r = e.getBoundingClientRect();
          const end = document.createRange();
          end.selectNodeContents(e.querySelector('bdi'));
          return { title: e.title, width: r.width, right: r.right, textRight: end.getBoundingClientRect().right };
        });
        assert.equal(box.title, dir);
        assert.ok(box.width < 400);
        // the end of the path is inside the visible box
        assert.ok(Math.abs(box.textRight - box.right) < 2, JSON.stringify(box));
      });
    });
  });

  describe('folder choice', () => {
    const cases = [
      { btn: '#btnDir', answer: { resolve: '/data/apps/Morvanta Launcher' }, field: 'fDir',
        want: '/data/apps/Morvanta Launcher',
        args: { start: INSTALLED_DIR, title: 'Choose where to install Morvanta Launcher', append: true } },
      { btn: '#btnGames', answer: { resolve: '/data/games' }, field: 'fGames', want: '/data/games',
        args: { start: '/home/player/Morvanta Games', title: 'Choose a folder for Morvanta games', append: false } },
      { btn: '#btnDir', answer: { resolve: null }, field: 'fDir', want: INSTALLED_DIR },
      { btn: '#btnGames', answer: { resolve: '' }, field: 'fGames', want: '/home/player/Morvanta Games' },
      { btn: '#btnDir', answer: { reject: 'dialog failed' }, field: 'fDir', want: INSTALLED_DIR },
    ];
    for (const c of cases) {
      it(`${c.btn} answered ${JSON.stringify(c.answer)}`, async () => {
        const answers = { get_state: { resolve: h.state() }, pick_folder: c.answer };
        await withPage({ answers }, async (page) => {
          await page.click(c.btn);
          const s = await snap(page);
          assert.equal(s[c.field], c.want);
          const picks = await calls(page, 'pick_folder');
          assert.equal(picks.length, 1);
          if (c.args) assert.deepEqual(picks[0].args, c.args);
          // the chosen folders are what install gets
          await page.click('#btnInstall');
          const [inst] = await calls(page, 'install');
          assert.equal(inst.args.opts[c.field === 'fDir' ? 'dir' : 'games_root'], c.want);
        });
      });
    }

    it('the install folder of an existing install cannot be changed', async () => {
      const st = h.state({ installed: { dir: '/opt/mv', version: '0.3.4' } });
      await withPage({ answers: { get_state: { resolve: st } } }, async (page) => {
        await page.click('#btnDir', { force: true });
        assert.deepEqual(await calls(page, 'pick_folder'), []);
      });
    });
  });
  describe('window buttons and start-up', () => {
    const closes = [
      { finish: { resolve: null }, win: [] },
      { finish: { reject: 'exit refused' }, win: ['close'] },
    ];
    for (const c of closes) {
      it(`Close with finish ${Object.keys(c.finish)[0]}d`, async () => {
        await withPage({ answers: { get_state: { resolve: h.state() }, finish: c.finish } }, async (page) => {
          await page.click('#btnClose');
          assert.deepEqual(await calls(page, 'finish'), [{ name: 'finish', args: { launch: false } }]);
          assert.deepEqual(await page.evaluate(() => window.__fake.winCalls), c.win);
        });
      });
    }

    it('Minimise asks the window to minimise', async () => {
      await withPage({ answers: { get_state: { resolve: h.state() } } }, async (page) => {
        await page.click('#btnMin');
        assert.deepEqual(await page.evaluate(() => window.__fake.winCalls), ['minimise']);
      });
    });

    const boots = [
      { name: 'rejected', answer: { reject: 'no state' } },
      { name: 'empty', answer: { resolve: null } },
    ];
    for (const b of boots) {
      it(`a ${b.name} first get_state leaves the page booting with working window buttons`, async () => {
        await withPage({ answers: { get_state: b.answer, finish: { reject: 'x' } } }, async (page) => {
          const s = await snap(page);
          assert.equal(s.app, 'app booting');
          assert.deepEqual(s.on, []);
          assert.equal(await page.isVisible('#btnInstall'), false);
          await page.click('#btnClose');
          assert.deepEqual(await page.evaluate(() => window.__fake.winCalls), ['close']);
        });
      });
    }
  });

  describe('browser preview without the bridge', () => {
    const previews = [
      { hash: '#welcome', on: 'pWelcome', check: (s) => assert.equal(s.running, true) },
      { hash: '#update', on: 'pWelcome', check: (s) => assert.equal(s.btnInstall, 'Update') },
      { hash: '#uninstall', on: 'pUninstall', check: (s) => assert.match(s.gamesList, /^DuneHollow \(1\.40 GB\)$/) },
      { hash: '#work', on: 'pWork', check: (s) => assert.equal(s.sidePct, '041%') },
      { hash: '#done', on: 'pDone', check: (s) => assert.equal(s.btnFinish, 'Launch') },
      { hash: '#error', on: 'pError', check: (s) => assert.match(s.eMsg, /Pick a folder you own/) },
      { hash: '', on: 'pWelcome', check: (s) => assert.equal(s.btnInstall, 'Install') },
    ];
    for (const p of previews) {
      it(`preview ${p.hash || '(none)'}`, async () => {
        await withPage({ bridge: false, hash: p.hash }, async (page) => {
          const s = await snap(page);
          assert.deepEqual(s.on, [p.on]);
          p.check(s);
          // nothing else is answered: install stays pending forever
          if (p.on === 'pWelcome') {
            await page.click('#btnInstall');
            await page.clock.runFor(5000);
            assert.deepEqual((await snap(page)).on, ['pWork']);
          }
        });
      });
    }
  });

  describe('layout', () => {
    // The fullest form of each page: its blocks stay inside the page box
    // and do not run into each other.
    const longErr = 'Cannot replace /home/player/.local/share/Programs/Morvanta Launcher/MorvantaLauncher ' +
      '(Text file busy (os error 26)). Is the launcher still open? '.repeat(6);
    const cases = [
      { name: 'welcome, repair with the running warning', page: 'pWelcome',
        st: { running: true, installed: { dir: INSTALLED_DIR, version: '0.3.5' } } },
      { name: 'uninstall with two games', page: 'pUninstall',
        st: { mode: 'uninstall', running: true, installed: { dir: INSTALLED_DIR, version: '0.3.5' },
          games: [GAME('a', 'DuneHollow', 1e9), GAME('b', 'Skyreach', 5e8)] } },
      { name: 'install done', page: 'pDone', st: {}, run: 'install', ok: true },
      { name: 'uninstall done', page: 'pDone', st: { mode: 'uninstall', games: [GAME('a', 'DuneHollow', 1)] },
        run: 'uninstall', ok: true },
      { name: 'error with a long text', page: 'pError', st: {}, run: 'install', ok: false },
    ];
    for (const c of cases) {
      it(c.name, async () => {
        await withPage({ answers: { get_state: { resolve: h.state(c.st) } } }, async (page) => {
          if (c.run) {
            await page.click(c.run === 'install' ? '#btnInstall' : '#btnUninstall');
            await settle(page, c.run, c.ok, c.ok ? null : longErr);
          }
          const bad = await page.evaluate(async (id) => {
            await document.fonts.ready;
            const p = document.getElementById(id);
            const box = p.getBoundingClientRect();
            const kids = [...p.children].filter((k) => !k.hidden && k.getClientRects().length);
            const out = [];
            let bottom = box.top;
            for (const k of kids) {
              const r = k.getBoundingClientRect();
              if (r.top < bottom - 0.5) out.push(`${k.id || k.className} overlaps the block above`);
              if (r.bottom > box.bottom + 0.5 || r.right > box.right + 0.5) out.push(`${k.id || k.className} leaves the page by ${Math.max(r.bottom - box.bottom, r.right - box.right).toFixed(1)} px`);
              bottom = r.bottom;
            }
            return out;
          }, c.page);
          assert.deepEqual(bad, []);
        });
      });
    }
  });

  describe('markup', () => {
    it('has no inline script, handler or style, and exactly nine drag regions', async () => {
      const html = fs.readFileSync(path.join(h.UI_DIR, 'index.html'), 'utf8');
      assert.doesNotMatch(html, /<script(?![^>]*\bsrc=)[^>]*>/i);
      assert.doesNotMatch(html, /\son[a-z]+\s*=/i);
      assert.doesNotMatch(html, /\sstyle\s*=/i);
      assert.doesNotMatch(html, /<style/i);
      const js = fs.readFileSync(path.join(h.UI_DIR, 'setup.js'), 'utf8');
      assert.doesNotMatch(js, /innerHTML|outerHTML|insertAdjacentHTML|document\.write|\beval\(|new Function/);
      await withPage({ answers: { get_state: { resolve: h.state() } } }, async (page) => {
        const drag = await page.evaluate(() => [...document.querySelectorAll('[data-mv-drag]')]
          .map((e) => e.id || e.getAttribute('class') || e.tagName.toLowerCase()));
        assert.deepEqual(drag, ['bar', 'bar-logo', 'barTag', 'bar-fill', 'clock', 'side', 'emblem', 'svg', 'em-mark']);
        // a press on the emblem's drawing lands on the drag region, not on a shape inside it
        const target = await page.evaluate(() => {
          const r = document.querySelector('.emblem svg').getBoundingClientRect();
          const e = document.elementFromPoint(r.left + 20, r.top + r.height / 2);
          return e.hasAttribute('data-mv-drag');
        });
        assert.equal(target, true);
        // every font file is served and parses
        const fonts = await page.evaluate(() => Promise.all(
          ['700 20px Rajdhani', '500 20px Rajdhani', '600 20px Rajdhani', '12px TechMono']
            .map((f) => document.fonts.load(f).then((faces) => faces.map((x) => x.status).join())),
        ));
        assert.deepEqual(fonts, ['loaded', 'loaded', 'loaded', 'loaded']);
      });
    });

    it('shows the launcher page\'s own brand images and fonts', async () => {
      await withPage({ answers: { get_state: { resolve: h.state() } } }, async (page, { served }) => {
        await page.evaluate(() => Promise.all(['700 20px Rajdhani', '12px TechMono'].map((f) => document.fonts.load(f))));
        const images = await page.evaluate(() =>
          [...document.images].map((i) => [i.getAttribute('src'), i.complete && i.naturalWidth > 0]));
        const brand = served.filter(([r]) => /^assets\/(mv-[a-z]+\.png|fonts\/)/.test(r));
        const names = brand.map(([r]) => r);
        for (const want of ['assets/mv-logo.png', 'assets/mv-mark.png']) assert.ok(names.includes(want), names.join());
        assert.ok(names.some((r) => r.includes('Rajdhani')) && names.some((r) => r.includes('ShareTechMono')), names.join());
        for (const [r, status] of brand) {
          assert.ok(h.SHARED_ASSETS.includes(r.slice('assets/'.length)), `${r} is not one of the launcher page's files`);
          assert.equal(status, 200, r);
        }
        for (const [src, ok] of images) assert.ok(ok, `${src} did not load`);
      });
    });
  });
});
