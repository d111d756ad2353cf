// Morvanta Launcher Setup page. One self-contained script, run once at load.
// It talks to the setup program only through the host bridge: invoke(name,
// args) -> Promise, listen(event, handler), and the window actions. Opened in
// a plain browser (no bridge) it runs a preview with demo answers.
// Every text that comes from the program or from the disk is set as text,
// never parsed as markup.
(function () {
  'use strict';

  // ---- host bridge -------------------------------------------------------
  const HOST = window.mvHost;
  const bridge = HOST && typeof HOST.invoke === 'function' ? HOST : null;

  const invoke = bridge ? (name, args) => bridge.invoke(name, args || {}) : mockInvoke;
  const listen = bridge && typeof bridge.listen === 'function'
    ? (event, handler) => bridge.listen(event, handler)
    : () => {};

  // The current window, or null without a bridge.
  function win() {
    if (!bridge) return null;
    const w = bridge.window;
    return w && typeof w === 'object' ? w : null;
  }

  // ---- constants ---------------------------------------------------------
  const ARC = 653.5; // circumference of the progress arc, 2 * pi * 104
  // What the work page says while a skipped step passes.
  const SKIPPED = { install: [], uninstall: [undefined, 'Keeping games'] };
  const STEPS = {
    install: [
      ['Preparing', 'PREP'],
      ['Installing launcher', 'WRITE'],
      ['Creating shortcuts', 'LINK'],
      ['Registering with the system', 'REG'],
    ],
    uninstall: [
      ['Closing launcher', 'HALT'],
      ['Removing games', 'PURGE'],
      ['Removing launcher', 'DEL'],
      ['Cleaning up', 'REG'],
    ],
  };
  const PAGES = ['pWelcome', 'pUninstall', 'pWork', 'pDone', 'pError'];

  // ---- page state --------------------------------------------------------
  let ST = null;
  let busy = false;
  let lastAction = 'install';
  const opt = { dir: '', games_root: '' };
  const outTimers = {};

  const $ = (id) => document.getElementById(id);
  const app = $('app');
  const WELCOME_LEAD = $('wLead').textContent;

  // ---- small DOM helpers -------------------------------------------------
  // Builds an element; children are nodes or strings (strings become text).
  function el(tag, cls, ...kids) {
    const n = document.createElement(tag);
    if (cls) n.className = cls;
    for (const k of kids) n.append(k instanceof Node ? k : String(k));
    return n;
  }
  function fill(node, ...kids) {
    node.replaceChildren(...kids.map((k) => (k instanceof Node ? k : String(k))));
  }
  // "before <span>word</span> after", the word in the accent colour.
  function accent(node, before, word, after, cls) {
    fill(node, before, el('span', cls || '', word), after || '');
  }
  // A path shown cut at its start, so that its end stays visible.
  function setPath(node, path) {
    const s = path == null ? '' : String(path);
    node.title = s;
    fill(node, el('bdi', '', s));
  }
  function text(v) {
    return v == null ? '' : String(v);
  }
  function modeOf() {
    return ST && ST.mode === 'uninstall' ? 'uninstall' : 'install';
  }
  function installedVersion() {
    return ST && ST.installed && ST.installed.version != null ? String(ST.installed.version) : '';
  }
  function gamesOf() {
    return ST && Array.isArray(ST.games) ? ST.games.filter((g) => g && typeof g === 'object') : [];
  }

  // ---- formatting --------------------------------------------------------
  function fmtB(b) {
    b = Number(b);
    if (!Number.isFinite(b) || b < 0) b = 0;
    if (b >= 1e9) return (b / 1073741824).toFixed(2) + ' GB';
    if (b >= 1e6) return (b / 1048576).toFixed(1) + ' MB';
    return Math.round(b / 1024) + ' KB';
  }

  // Overall progress 0..1: the emblem arc, the side percentage and the bar.
  function progress(p) {
    p = Number(p);
    if (!Number.isFinite(p)) p = 0;
    p = Math.min(1, Math.max(0, p));
    const whole = Math.round(p * 100);
    $('arc').style.setProperty('stroke-dashoffset', String(ARC * (1 - p)));
    $('pFill').style.setProperty('width', p * 100 + '%');
    fill($('sidePct'), String(whole).padStart(3, '0'), el('small', '', '%'));
    $('pPct').textContent = whole + '%';
  }

  function sys(txt, bad) {
    $('sysTxt').textContent = txt;
    $('sysLine').classList.toggle('bad', !!bad);
  }

  function show(id, stepIndex) {
    for (const pid of PAGES) {
      const p = $(pid);
      if (pid === id) {
        clearTimeout(outTimers[pid]);
        p.classList.remove('out');
        p.classList.add('on');
      } else if (p.classList.contains('on')) {
        p.classList.remove('on');
        p.classList.add('out');
        clearTimeout(outTimers[pid]);
        outTimers[pid] = setTimeout(() => p.classList.remove('out'), 450);
      }
    }
    ['st1', 'st2', 'st3'].forEach((cid, i) => {
      const c = $(cid);
      c.classList.toggle('on', i === stepIndex);
      c.classList.toggle('past', i < stepIndex);
    });
  }

  // ---- welcome (install mode) -------------------------------------------
  function paintFolders() {
    setPath($('fDir'), opt.dir);
    setPath($('fGames'), opt.games_root);
  }

  function renderWelcome() {
    const inst = ST.installed && typeof ST.installed === 'object' ? ST.installed : null;
    const version = text(ST.version);
    opt.dir = text(inst ? inst.dir : ST.default_dir);
    opt.games_root = text(ST.games_root);
    paintFolders();

    $('oDesktop').checked = inst ? !!ST.desktop : true;
    $('oAutostart').checked = !!ST.autostart;

    const btnDir = $('btnDir');
    btnDir.disabled = !!inst;
    if (inst) btnDir.title = 'Already installed here. Uninstall first to move it.';
    else btnDir.removeAttribute('title');

    if (!inst) {
      $('wEyebrow').textContent = 'Morvanta game launcher';
      accent($('wTitle'), 'Install ', 'Morvanta', ' Launcher');
      $('wLead').textContent = WELCOME_LEAD;
      $('btnInstallTxt').textContent = 'Install';
    } else if (installedVersion() !== version) {
      $('wEyebrow').textContent = 'Installed v' + installedVersion() + ' → v' + version;
      accent($('wTitle'), 'Update ', 'Morvanta', ' Launcher');
      $('wLead').textContent =
        'Installs the new launcher over your current one. Your games and settings stay as they are.';
      $('btnInstallTxt').textContent = 'Update';
    } else {
      $('wEyebrow').textContent = 'Installed v' + installedVersion();
      accent($('wTitle'), 'Repair ', 'Morvanta', ' Launcher');
      $('wLead').textContent =
        'This version is already installed. Repair puts the launcher, shortcuts and installed-apps entry back in place.';
      $('btnInstallTxt').textContent = 'Repair';
    }

    $('wRunning').hidden = !ST.running;
    fill($('wMeta'), 'Launcher ', el('b', '', 'v' + version), ' · ', el('b', '', fmtB(ST.size)),
      el('br'), 'Per-user install · no admin needed');
    $('frameTxt').textContent = 'MORVANTA // SETUP // V' + version;
    sys(ST.running ? 'LAUNCHER // RUNNING' : 'SYS // READY');
    show('pWelcome', 0);
  }

  // ---- confirmation (uninstall mode) ------------------------------------
  function renderUninstall() {
    app.classList.add('uninst');
    ['Confirm', 'Remove', 'Done'].forEach((label, i) => {
      $('st' + (i + 1)).querySelector('span').textContent = label;
    });
    $('barTag').textContent = '// UNINSTALL';
    $('frameTxt').textContent = 'MORVANTA // UNINSTALL // V' + (installedVersion() || text(ST.version));

    const inst = ST.installed && typeof ST.installed === 'object' ? ST.installed : null;
    // The eyebrow is set in capitals; the folder is shown as it is (paths
    // are case-sensitive).
    if (inst) {
      fill($('uEyebrow'), 'Installed v' + installedVersion() + ' · ', el('span', 'as-is', text(inst.dir)));
    } else {
      $('uEyebrow').textContent = 'Morvanta Launcher';
    }

    const games = gamesOf();
    $('rowGames').hidden = games.length === 0;
    let list = games.map((g) => text(g.name) + ' (' + fmtB(g.size) + ')').join(' · ');
    if (games.length >= 2) {
      const total = games.reduce((t, g) => t + (Number.isFinite(Number(g.size)) ? Number(g.size) : 0), 0);
      list += ' · ' + fmtB(total) + ' total';
    }
    $('gamesList').textContent = list;
    $('gamesList').title = list;

    $('uNote').textContent = games.length === 0 ? ''
      : 'Unless you tick it, your games stay on disk (' +
        (games.length === 1 ? text(games[0].path) : text(ST.games_root)) +
        ') and a new install of the launcher picks them up again.';

    sys(ST.running ? 'LAUNCHER // RUNNING' : 'SYS // STANDBY');
    show('pUninstall', 0);
  }

  // ---- work --------------------------------------------------------------
  function logRows() {
    return Array.from($('log').children);
  }

  function startWork(kind) {
    busy = true;
    lastAction = kind;
    const mode = modeOf();
    const skipGames = mode === 'uninstall' && !$('oGames').checked;
    fill($('log'), ...STEPS[mode].map(([label, code], i) => {
      const skip = skipGames && i === 1;
      const row = el('li', skip ? 'skip' : '', el('i', 'mk'), el('span', 'lbl', label),
        el('span', 'code', skip ? 'SKIP' : code));
      return row;
    }));

    let verb = 'Installing';
    if (mode === 'uninstall') verb = 'Uninstalling';
    else if ($('btnInstallTxt').textContent === 'Update') verb = 'Updating';
    else if ($('btnInstallTxt').textContent === 'Repair') verb = 'Repairing';
    const version = mode === 'uninstall' ? installedVersion() || text(ST.version) : text(ST.version);
    $('kEyebrow').textContent = verb + ' v' + version;
    $('kTitle').textContent = verb;
    $('pTxt').textContent = 'Starting';

    $('btnClose').disabled = true;
    app.classList.add('working');
    app.classList.remove('done');
    progress(0);
    sys('SYS // WORKING');
    show('pWork', 1);
  }

  // Listener of "setup-progress": {step: 0..4, frac: 0..1 or null}.
  function onStep(payload) {
    const d = payload;
    if (!d || typeof d !== 'object') return;
    const step = Number(d.step);
    if (!Number.isInteger(step) || step < 0 || step > 4) return;
    let frac = d.frac == null ? 0 : Number(d.frac);
    if (!Number.isFinite(frac)) frac = 0;
    frac = Math.min(1, Math.max(0, frac));

    const steps = STEPS[modeOf()];
    logRows().forEach((row, i) => {
      if (row.classList.contains('skip')) return;
      row.classList.toggle('ok', i < step);
      row.classList.toggle('run', i === step);
      row.querySelector('.code').textContent =
        i < step ? 'OK' : i === step ? steps[i][1] + ' ▸' : steps[i][1];
    });
    progress((step + frac) / 4);
    if (step < 4) {
      // A skipped step says what happens instead of naming work that is not done.
      const skipped = logRows()[step] && logRows()[step].classList.contains('skip');
      $('pTxt').textContent = skipped ? SKIPPED[modeOf()][step] : steps[step][0];
      sys((skipped ? 'SKIP' : steps[step][1]) + ' // ' + (modeOf() === 'uninstall' ? 'REMOVE' : 'DEPLOY'));
    }
  }

  function errorText(err) {
    if (err == null || err === '') return 'Unknown error';
    if (typeof err === 'string') return err;
    if (typeof err === 'object' && typeof err.message === 'string' && err.message) return err.message;
    if (typeof err === 'object') {
      try {
        return JSON.stringify(err);
      } catch (e) {
        return String(err);
      }
    }
    return String(err);
  }

  function fact(label, value) {
    const dd = el('dd', 'fval');
    setPath(dd, value);
    return el('div', 'frow', el('dt', '', label), dd);
  }

  // The Games fact after removing games: the program answers with the ids
  // of the games whose folders it left alone (a link, an odd path, no index).
  function removedGamesFact(games, result) {
    const kept = result && Array.isArray(result.kept_games) ? result.kept_games.map(text) : [];
    if (!kept.length) return 'Removed';
    const names = kept.map((id) => {
      const g = games.find((x) => text(x.id) === id);
      return g && g.name != null ? text(g.name) : id;
    });
    const allKept = games.every((g) => kept.includes(text(g.id)));
    return (allKept ? 'Kept: ' : 'Removed; kept: ') + names.join(', ');
  }

  function endWork(err, result) {
    busy = false;
    $('btnClose').disabled = false;
    app.classList.remove('working');
    const uninstall = modeOf() === 'uninstall';

    if (err !== undefined) {
      sys('SYS // FAULT', true);
      accent($('eTitle'), uninstall ? 'Uninstall ' : 'Install ', 'failed', '', 'bad');
      $('eMsg').textContent = errorText(err);
      show('pError', 1);
      return;
    }

    progress(1);
    app.classList.add('done');
    sys('SYS // COMPLETE');

    if (uninstall) {
      const games = gamesOf();
      let gamesFact = 'None installed';
      if (games.length) {
        gamesFact = $('oGames').checked ? removedGamesFact(games, result) : 'Kept in ' + text(ST.games_root);
      }
      $('dEyebrow').textContent = 'Uninstall complete';
      accent($('dTitle'), 'Signing ', 'off', '');
      $('dLead').textContent =
        'Morvanta Launcher is removed from this PC. Thanks for playing. See you in the hollows.';
      fill($('dFacts'),
        fact('Launcher', 'Removed'),
        fact('Shortcuts', 'Removed'),
        fact('Settings', $('oSettings').checked ? 'Removed' : 'Kept'),
        fact('Games', gamesFact));
      $('dOpts').hidden = true;
      $('btnFinishTxt').textContent = 'Close';
      fill($('dMeta'));
    } else {
      fill($('dFacts'),
        fact('Location', opt.dir),
        fact('Games folder', opt.games_root),
        fact('Shortcuts', $('oDesktop').checked ? 'Start menu · Desktop' : 'Start menu'),
        fact('Version', 'v' + text(ST.version)));
      fill($('dMeta'), 'Uninstall any time by running', el('br'),
        el('b', '', 'uninstall in the install folder'));
      finishLabel();
    }
    show('pDone', 2);
  }

  function finishLabel() {
    $('btnFinishTxt').textContent = $('oLaunch').checked ? 'Launch' : 'Finish';
  }

  function run(kind) {
    if (busy || !ST) return;
    startWork(kind);
    const call = kind === 'uninstall'
      ? invoke('uninstall', {
        opts: { remove_settings: $('oSettings').checked, remove_games: $('oGames').checked },
      })
      : invoke('install', {
        opts: {
          dir: opt.dir,
          games_root: opt.games_root,
          desktop: $('oDesktop').checked,
          autostart: $('oAutostart').checked,
        },
      });
    Promise.resolve(call).then((r) => endWork(undefined, r),
      (e) => endWork(e == null || e === '' ? 'Unknown error' : e));
  }

  function finish(launch) {
    return Promise.resolve(invoke('finish', { launch: !!launch }));
  }

  function refresh() {
    return Promise.resolve(invoke('get_state', {})).then((s) => {
      if (!s || typeof s !== 'object') throw new Error('no state');
      ST = s;
      return s;
    });
  }

  function pick(which) {
    const dir = which === 'dir';
    if (dir && $('btnDir').disabled) return;
    invoke('pick_folder', dir
      ? { start: opt.dir, title: 'Choose where to install Morvanta Launcher', append: true }
      : { start: opt.games_root, title: 'Choose a folder for Morvanta games', append: false })
      .then((p) => {
        if (typeof p !== 'string' || p === '') return;
        if (dir) opt.dir = p;
        else opt.games_root = p;
        paintFolders();
      }, () => {});
  }

  // ---- browser preview ---------------------------------------------------
  const DEMO_PROGRAMS = '/home/player/.local/share/Programs/Morvanta Launcher';
  const DEMO_GAMES = '/home/player/Morvanta Games';

  function mockInvoke(name) {
    if (name !== 'get_state') return new Promise(() => {});
    const tag = location.hash.replace(/^#/, '');
    const programs = DEMO_PROGRAMS;
    const root = DEMO_GAMES;
    const uninstall = tag === 'uninstall';
    let installed = null;
    if (tag === 'update') installed = { dir: programs, version: '0.3.4' };
    if (uninstall) installed = { dir: programs, version: '0.3.5' };
    return Promise.resolve({
      autostart: false,
      default_dir: programs,
      desktop: true,
      games: uninstall
        ? [{ id: 'dunehollow', name: 'DuneHollow', path: root + '/DuneHollow', size: 1503238554 }]
        : [],
      games_root: root,
      installed,
      mode: uninstall ? 'uninstall' : 'install',
      running: tag === 'welcome',
      size: 5657088,
      version: '0.3.5',
    });
  }

  function previewHook() {
    if (bridge) return;
    const tag = location.hash.replace(/^#/, '');
    if (tag === 'work') {
      startWork('install');
      onStep({ step: 1, frac: 0.64 });
    } else if (tag === 'done') {
      startWork('install');
      onStep({ step: 4, frac: 0 });
      endWork();
    } else if (tag === 'error') {
      startWork('install');
      onStep({ step: 0, frac: 0 });
      endWork('The system doesn\'t let you write to /opt/Morvanta Launcher. Pick a folder you own ' +
        '(the default ' + DEMO_PROGRAMS + ' always works).');
    }
  }

  // ---- start -------------------------------------------------------------
  (function ticks() {
    const g = $('ticks');
    const NS = 'http://www.w3.org/2000/svg';
    for (let i = 0; i < 72; i++) {
      const a = (i / 72) * 2 * Math.PI;
      const big = i % 6 === 0;
      const r2 = big ? 122 : 118;
      const line = document.createElementNS(NS, 'line');
      line.setAttribute('x1', (140 + 114 * Math.cos(a)).toFixed(2));
      line.setAttribute('y1', (140 + 114 * Math.sin(a)).toFixed(2));
      line.setAttribute('x2', (140 + r2 * Math.cos(a)).toFixed(2));
      line.setAttribute('y2', (140 + r2 * Math.sin(a)).toFixed(2));
      if (big) line.setAttribute('class', 'big');
      g.append(line);
    }
  })();

  const clockFmt = { hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false };
  function tick() {
    $('clock').textContent = new Date().toLocaleTimeString('en-GB', clockFmt);
  }
  tick();
  setInterval(tick, 1000);

  $('btnMin').addEventListener('click', () => {
    const w = win();
    if (w && typeof w.minimise === 'function') Promise.resolve(w.minimise()).catch(() => {});
  });
  $('btnClose').addEventListener('click', () => {
    if (busy) return;
    finish(false).catch(() => {
      const w = win();
      if (w && typeof w.close === 'function') Promise.resolve(w.close()).catch(() => {});
    });
  });
  $('btnDir').addEventListener('click', () => pick('dir'));
  $('btnGames').addEventListener('click', () => pick('games'));
  $('btnInstall').addEventListener('click', () => run('install'));
  $('btnUninstall').addEventListener('click', () => run('uninstall'));
  $('oLaunch').addEventListener('change', finishLabel);
  $('btnFinish').addEventListener('click', () => {
    finish(modeOf() === 'install' && $('oLaunch').checked).catch(() => {});
  });
  $('btnCancel').addEventListener('click', () => finish(false).catch(() => {}));
  $('btnBack').addEventListener('click', () => {
    if (busy) return;
    progress(0);
    app.classList.remove('done');
    if (modeOf() === 'uninstall') renderUninstall();
    else refresh().then(renderWelcome, renderWelcome);
  });
  $('btnRetry').addEventListener('click', () => run(lastAction));

  listen('setup-progress', onStep);

  refresh().then(() => {
    app.classList.remove('booting');
    if (modeOf() === 'uninstall') renderUninstall();
    else renderWelcome();
    previewHook();
  }, () => {});
})();
