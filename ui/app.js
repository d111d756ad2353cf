// Morvanta Launcher page. One self-contained script: all state lives in this
// closure, nothing is put on the page's global scope. Catalog and server text
// only ever reaches the page as text nodes or attribute values; styles are set
// through the CSSOM, never from built strings.
(() => {
  'use strict';

  // ---------------------------------------------------------------- helpers
  const $ = (id) => document.getElementById(id);
  const APP = $('app');
  const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const arr = (v) => (Array.isArray(v) ? v : []);
  const T = (v) => (typeof v === 'string' ? v : typeof v === 'number' && Number.isFinite(v) ? String(v) : '');
  const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  const own = (o, k) => isObj(o) && Object.prototype.hasOwnProperty.call(o, k);
  const pad2 = (n) => String(n).padStart(2, '0');
  const hms = (d) => d.toLocaleTimeString('en-GB', { hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const errText = (e) => (e && typeof e === 'object' && 'message' in e ? String(e.message) : String(e));

  // Element builder: props become attributes (class, text and on* handled apart).
  const put = (el, ...kids) => { el.replaceChildren(...kids.flat(Infinity).filter((k) => k !== null && k !== undefined && k !== false)); return el; };
  function h(tag, props, ...kids) {
    const el = document.createElement(tag);
    if (props) {
      for (const k of Object.keys(props)) {
        const v = props[k];
        if (v === undefined || v === null || v === false) continue;
        if (k === 'class') el.className = v;
        else if (k === 'text') el.textContent = v;
        else if (k === 'on') for (const ev of Object.keys(v)) el.addEventListener(ev, v[ev]);
        else el.setAttribute(k, v === true ? '' : String(v));
      }
    }
    for (const c of kids.flat(Infinity)) if (c !== null && c !== undefined && c !== false) el.append(c);
    return el;
  }

  // Catalog text (names, genres, titles, channel names…) and values from
  // outside (paths, error texts) are laid out in their own direction and kept
  // apart from the text around them: an Arabic or Hebrew name reads right to
  // left, and neither it nor the fields beside it move into each other.
  const iso = (t, cls) => h('bdi', { dir: 'auto', class: cls, text: T(t) });
  // A line the page composes: an array of parts, each our own text (a string)
  // or a field from outside ({c: text}, see C). Version strings ("v1.5.0-ptr3")
  // keep their case inside labels the look upper-cases: each sits in an
  // element of its own, isolated too.
  const C = (t) => ({ c: T(t) });
  const VER = /(\bv\d(?:[0-9A-Za-z.+-]*[0-9A-Za-z])?)/;
  const verNodes = (t) => String(t).split(VER).map((p, i) => (i % 2 ? h('bdi', { class: 'ver', text: p }) : p)).filter((p) => p !== '');
  const lineNodes = (parts) => [].concat(parts).flatMap((p) => (typeof p === 'string' ? verNodes(p) : [iso(p.c)]));
  const lineText = (parts) => [].concat(parts).map((p) => (typeof p === 'string' ? p : p.c)).join('');
  const LINES = new WeakMap();
  function setLine(el, parts) {
    const sig = JSON.stringify(parts);
    if (LINES.get(el) === sig && el.textContent === lineText(parts)) return;
    LINES.set(el, sig);
    put(el, lineNodes(parts));
  }

  const ICONS = {
    dl: '<path d="M12 4v11M7 10.5l5 5 5-5M5 19.5h14"/>',
    play: '<path d="M8 5.5v13l10.5-6.5z"/>',
    lock: '<rect x="5.5" y="10.5" width="13" height="9.5"/><path d="M8.5 10.5V8a3.5 3.5 0 0 1 7 0v2.5"/>',
    caret: '<path d="M7 10l5 5 5-5"/>',
    gear: '<circle cx="12" cy="12" r="3"/><path d="M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 2.1M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1"/>',
    folder: '<path d="M3.5 7V18.5h17V8.5h-8l-2-2.5h-7z"/>',
    wrench: '<path d="M14.5 5a4 4 0 0 0 4.5 5.5L11 18.5a2 2 0 0 1-3-3l8-8A4 4 0 0 0 14.5 5z"/>',
    bin: '<path d="M5 7h14M9.5 7V4.5h5V7M7 7l1 13h8l1-13M10.5 10.5v6M13.5 10.5v6"/>',
    sliders: '<path d="M5 6h14M5 12h14M5 18h14"/><circle cx="9" cy="6" r="1.6"/><circle cx="15" cy="12" r="1.6"/><circle cx="8" cy="18" r="1.6"/>',
  };
  function icon(name, cls) {
    const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('class', 'ico' + (cls ? ' ' + cls : ''));
    svg.setAttribute('aria-hidden', 'true');
    svg.innerHTML = ICONS[name];
    return svg;
  }

  // --------------------------------------------------------------- host bridge
  // Our web-view host injects its bridge object before this script runs; in
  // an ordinary browser it is missing and the page runs on preview data.
  const HOST = (() => {
    const b = window.mvHost;
    return b && typeof b.invoke === 'function' ? b : null;
  })();
  const LOADED_AT = Date.now();
  const invoke = HOST
    ? (cmd, args) => new Promise((res, rej) => { Promise.resolve(HOST.invoke(cmd, args || {})).then(res, rej); })
    : (cmd, args) => mockInvoke(cmd, args || {});
  const listen = HOST && typeof HOST.listen === 'function'
    ? (ev, fn) => HOST.listen(ev, (p) => { try { fn(p); } catch (e) { console.error(e); } })
    : () => {};
  // Window requests are fire-and-forget; a refusal changes nothing.
  function winAction(what) {
    const w = HOST && HOST.window;
    if (!w || typeof w[what] !== 'function') return;
    Promise.resolve().then(() => w[what]()).catch(() => {});
  }

  // ----------------------------------------------------------- page-wide state
  let CAT = null;
  let INFO = null;
  let OFFLINE = false;
  let current = 'home';
  const S = new Map();
  const NOTES = new Map();
  const NOTES_STALE = new Set(); // games whose cached notes predate their installed version
  const STATUS = new Map();
  let LOCKED = false;
  let selfBusy = false;
  let ftTimer = null;
  let evtTimer = null;
  let GIDX = new Map();
  let REG = new Map(); // game id → elements painted for it
  let GP = null; // the rendered game page
  let gpGen = 0;
  const FONTS = new Map(); // family → { href, state: 'loading' | 'loaded' | 'failed' } of its latest source
  const fontInUse = new Map(); // family → the face in the document's fonts
  const VIEWS = ['home', 'library', 'news'];
  const LIM = [0, 1, 2, 5, 10, 20, 50, 75, 100];

  const SET = () => (INFO ? INFO.settings : {});
  const games = () => (CAT ? CAT.games : []);
  const gameById = (id) => GIDX.get(id) || null;
  const gname = (id) => {
    const s = T(id);
    if (!s || s === 'morvanta') return 'Morvanta';
    const g = gameById(s);
    return g ? T(g.name) : s;
  };
  const isRunning = (id) => !!INFO && INFO.running.includes(id);

  function normInfo(x) {
    const i = isObj(x) ? x : {};
    return {
      version: T(i.version),
      server: T(i.server),
      settings: isObj(i.settings) ? i.settings : {},
      games: isObj(i.games) ? i.games : {},
      running: arr(i.running).map(T),
      jobs: arr(i.jobs).map(T),
    };
  }

  // A catalog that is not an object, or lists of the wrong type, count as empty.
  function normCatalog(raw) {
    const c = isObj(raw) ? raw : {};
    const seen = new Set();
    const gs = [];
    for (const g of arr(c.games)) {
      if (!isObj(g)) continue;
      const id = T(g.id);
      if (!id || seen.has(id)) continue;
      seen.add(id);
      gs.push(Object.assign({}, g, { id, channels: arr(g.channels).filter((ch) => isObj(ch) && T(ch.id)) }));
    }
    return {
      games: gs,
      coming_soon: arr(c.coming_soon).filter(isObj),
      slides: arr(c.slides).filter(isObj),
      news: arr(c.news).filter(isObj),
      notices: arr(c.notices).filter((n) => isObj(n) && T(n.id)),
    };
  }

  // ------------------------------------------------------------ text helpers
  // The days of a month (1 to 12) of a year of the Gregorian calendar.
  const monthDays = (y, mo) => (mo === 2 ? (y % 4 === 0 && (y % 100 !== 0 || y % 400 === 0) ? 29 : 28) : [4, 6, 9, 11].includes(mo) ? 30 : 31);
  function parseDate(v) {
    const s = T(v).trim();
    if (!s) return null;
    // A calendar day that does not exist (month 13, April 31) is no date:
    // the engine would roll it over into another real day.
    const m = /^(\d{4})-(\d{2})-(\d{2})(?![\d-])/.exec(s);
    const [y, mo, dd] = m ? [+m[1], +m[2], +m[3]] : [];
    if (m && (mo < 1 || mo > 12 || dd < 1 || dd > monthDays(y, mo))) return null;
    // A date without a time is that calendar day wherever the player is.
    const d = m && m[0] === s ? new Date(y, mo - 1, dd) : new Date(s);
    return Number.isNaN(d.getTime()) ? null : d;
  }
  function fmtD(v) {
    const d = parseDate(v);
    return d ? d.toLocaleDateString('en-US', { month: 'short', day: 'numeric' }) : T(v);
  }
  function fmtLong(v) {
    const d = parseDate(v);
    return d ? d.toLocaleDateString('en-US', { month: 'long', day: 'numeric', year: 'numeric' }) : T(v);
  }
  function fmtB(b) {
    b = num(b);
    if (b >= 1e9) return (b / 1073741824).toFixed(2) + ' GB';
    if (b >= 1e6) return Math.round(b / 1048576) + ' MB';
    // Under a thousand bytes in bytes: a small build never reads as 0 KB.
    if (b > 0 && b < 999.5) return Math.max(1, Math.round(b)) + ' B';
    return Math.max(0, Math.round(b / 1024)) + ' KB';
  }
  function fmtT(s) {
    if (typeof s !== 'number' || !Number.isFinite(s)) return '—';
    s = Math.max(0, s);
    if (s >= 3600) return Math.floor(s / 3600) + 'h ' + pad2(Math.floor((s % 3600) / 60)) + 'm';
    return Math.floor(s / 60) + ':' + pad2(Math.floor(s % 60));
  }
  function ago(v) {
    const d = parseDate(v);
    if (!d) return '';
    const s = (Date.now() - d.getTime()) / 1000;
    if (s < 3600) return Math.max(1, Math.round(s / 60)) + 'm';
    if (s < 86400) return Math.round(s / 3600) + 'h';
    return Math.round(s / 86400) + 'd';
  }
  const limLbl = (step) => (step === 0 ? 'Unlimited' : step + ' MB/s');

  // ------------------------------------------------------------------ media
  function media(u) {
    const v = T(u).trim();
    if (!v) return '';
    if (v.startsWith('http://') || v.startsWith('https://')) return v;
    const base = INFO ? INFO.server : '';
    if (!base) return v;
    return base + (v.startsWith('/') ? '' : '/') + v;
  }
  // Only web addresses and the page's own files are loaded.
  function safeUrl(u) {
    const v = media(u);
    if (!v) return '';
    let url;
    try { url = new URL(v, document.baseURI); } catch { return ''; }
    const same = url.protocol === location.protocol && url.host === location.host;
    return url.protocol === 'http:' || url.protocol === 'https:' || same ? url.href : '';
  }
  const cssStr = (s) => s.replace(/[\\"\n\r\f]/g, (c) => '\\' + c.charCodeAt(0).toString(16) + ' ');
  // A picture that is missing or fails to load shows the page's own stand-in
  // (the game's accent and the Morvanta mark, see .no-img and .img-fail),
  // never the web engine's broken-image mark or an empty frame.
  const accentOf = (g) => {
    const a = g ? T(g.accent) : '';
    return a && CSS.supports('color', a) ? a : '';
  };
  const withAccent = (el, g) => {
    const a = accentOf(g);
    if (a) el.style.setProperty('--gacc', a);
    return el;
  };
  // A background picture: the stand-in shows under it when it cannot load.
  function bg(el, u, g) {
    const href = safeUrl(u);
    withAccent(el, g);
    if (!href) {
      el.classList.add('img-fail');
      return el;
    }
    el.style.setProperty('background-image', 'url("' + cssStr(href) + '")');
    const probe = new Image();
    probe.addEventListener('error', () => el.classList.add('img-fail'), { once: true });
    probe.src = href;
    return el;
  }
  function img(u, cls, g) {
    const href = safeUrl(u);
    const standIn = () => withAccent(h('span', { class: cls + ' no-img' }), g);
    if (!href) return standIn();
    const el = h('img', { class: cls, alt: '', draggable: 'false' });
    el.addEventListener('error', () => el.replaceWith(standIn()), { once: true });
    el.src = href;
    return el;
  }
  function wordmark(g) {
    let parts = Array.isArray(g.wordmark) ? g.wordmark.map(T) : [];
    if (!parts.length || !parts[0] && !parts[1]) parts = [T(g.name)];
    const el = h('span', { class: 'wm', dir: 'auto' }, parts[0]);
    if (parts[1]) el.append(h('span', { class: 'wm2', text: parts[1] }));
    return wmStyle(el, g);
  }
  function wmStyle(el, g) {
    el.style.setProperty('--gacc', accentOf(g) || 'var(--brand)');
    if (T(g.font)) el.style.setProperty('font-family', CSS.escape('gw-' + g.id) + ', var(--disp)');
    return el;
  }
  // A game's wordmark font is loaded once per family and source. A source that
  // failed is tried again at the next catalog load, and a new source replaces
  // the old face once it has loaded; until then the old face or the display face shows.
  function registerFonts() {
    for (const g of games()) {
      const family = 'gw-' + g.id;
      const href = T(g.font) ? safeUrl(g.font) : '';
      if (!href) continue;
      const known = FONTS.get(family);
      if (known && known.href === href && known.state !== 'failed') continue;
      let face;
      try {
        face = new FontFace(family, 'url("' + cssStr(href) + '")');
      } catch {
        continue; // a family or source the browser refuses: keep the fallback
      }
      const entry = { href, state: 'loading' };
      FONTS.set(family, entry);
      face.load().then((f) => {
        entry.state = 'loaded';
        if (FONTS.get(family) !== entry) return; // a later catalog named another source
        const old = fontInUse.get(family);
        if (old) document.fonts.delete(old);
        document.fonts.add(f);
        fontInUse.set(family, f);
        fitWordmark();
      }, () => { entry.state = 'failed'; });
    }
  }

  // ------------------------------------------------------------- toasts etc.
  // A message as the page shows it: a leading repeat of the heading above it
  // is dropped, a web address reads as its host and file name, and a long
  // unbroken run gets break points at even spacing, so a narrow box never
  // wraps it into a line of one or two characters.
  function msgText(text, heading) {
    let t = String(text);
    const head = heading ? String(heading).toLowerCase() : '';
    if (head && t.toLowerCase().startsWith(head)) {
      const rest = t.slice(head.length).replace(/^[\s:.,;\-–—]+/, '');
      if (rest) t = rest.charAt(0).toUpperCase() + rest.slice(1);
    }
    return t.replace(/\b(?:blob:)?[a-z][a-z0-9+.-]*:\/\/([^\s/?#]+)([^\s?#]*)\S*/gi, (m, host, path) => {
      const parts = path.split('/').filter(Boolean);
      return host + (parts.length > 1 ? '/…/' : '/') + (parts.length ? parts[parts.length - 1] : '');
    });
  }
  // `text` may be a composed line (see C): each field from outside is broken
  // the same way inside its own isolated element.
  function say(el, text, heading) {
    if (typeof text !== 'string') {
      return put(el, [].concat(text).map((p) => (typeof p === 'string' ? sayNodes(p) : h('bdi', { dir: 'auto' }, sayNodes(p.c)))));
    }
    return put(el, sayNodes(text, heading));
  }
  function sayNodes(text, heading) {
    const kids = [];
    for (const part of msgText(text, heading).split(/(\S{25,})/u)) {
      if (!/^\S{25,}$/u.test(part)) { if (part) kids.push(part); continue; }
      // A path breaks after its slashes first (a piece of a few characters
      // stays with the next, a host of up to 32 stays whole), then a piece
      // still too long breaks evenly.
      const segs = [];
      for (const seg of part.match(/[^/]*\/|[^/]+$/gu)) {
        if (segs.length && Array.from(segs[segs.length - 1]).length < 6) segs[segs.length - 1] += seg;
        else segs.push(seg);
      }
      for (const seg of segs) {
        const chars = Array.from(seg);
        const n = chars.length > 32 ? Math.ceil(chars.length / 16) : 1;
        for (let i = 0; i < n; i++) {
          if (kids.length && typeof kids[kids.length - 1] === 'string' && !/\s$/u.test(kids[kids.length - 1])) kids.push(h('wbr'));
          kids.push(chars.slice(Math.round((i * chars.length) / n), Math.round(((i + 1) * chars.length) / n)).join(''));
        }
      }
    }
    return kids;
  }

  function toast(msg, kind = 'ok') {
    const glyph = kind === 'ok' ? '✓' : kind === 'bad' ? '!' : 'i';
    const el = h('div', { class: 'toast' },
      h('span', { class: 'ti ' + (kind === 'ok' ? '' : kind), text: glyph }),
      say(h('span', { class: 'tm' }), msg));
    $('toasts').append(el);
    setTimeout(() => {
      el.classList.add('out');
      setTimeout(() => el.remove(), 260);
    }, kind === 'bad' ? 6000 : 3200);
  }
  const fail = (e) => toast(errText(e), 'bad');

  function confirmBox(title, text, yes = 'OK') {
    return new Promise((resolve) => {
      const box = $('confirm');
      const y = $('cfYes');
      const n = $('cfNo');
      setLine($('cfTitle'), title);
      say($('cfText'), text);
      y.textContent = yes;
      box.hidden = false;
      syncLayers();
      const done = (v) => {
        box.hidden = true;
        y.onclick = null;
        n.onclick = null;
        syncLayers();
        resolve(v);
      };
      y.onclick = () => done(true);
      n.onclick = () => done(false);
    });
  }

  function closePops(except) {
    const inMenu = ownerOf(focused());
    for (const id of ['popDownloads', 'popBell', 'verMenu', 'gearMenu']) {
      const el = $(id);
      if (el && el !== except) el.hidden = true;
    }
    for (const el of document.querySelectorAll('.sel-menu')) if (el !== except) el.hidden = true;
    for (const id of ['btnDownloads', 'btnBell', 'gear', 'verSel']) {
      const el = $(id);
      if (!el) continue;
      el.classList.remove('open');
      if (el.dataset.tip) el.title = el.dataset.tip;
    }
    // An entry of a closed menu hands the focus back to the menu's button.
    if (inMenu && inMenu !== focused() && !tabStop(focused())) inMenu.focus();
  }
  function closeModals(withConfirm) {
    $('settings').hidden = true;
    if (withConfirm) {
      $('confirm').hidden = true;
      $('cfYes').onclick = null;
      $('cfNo').onclick = null;
    }
    syncLayers();
  }
  // A tool button, the gear or the version selector toggles its own popover
  // or menu; the click goes no further than the button.
  function menuBtn(btn, menu) {
    MENU_OWNER.set(menu, btn);
    btn.addEventListener('click', (e) => {
      e.stopPropagation();
      if (btn.disabled) return;
      const wasHidden = menu.hidden;
      closePops();
      if (wasHidden) {
        menu.hidden = false;
        btn.classList.add('open');
        // The engine's tooltip would sit on the popover's head under the
        // pointer; the button says its name again once the popover closes.
        if (btn.title) {
          btn.dataset.tip = btn.title;
          btn.removeAttribute('title');
        }
        keepInWindow(menu);
      }
    });
  }
  // A menu is as wide as its longest entry, but no wider than the room
  // between its anchored side and the window's edge.
  const EDGE = 12;
  function keepInWindow(menu) {
    menu.style.removeProperty('max-width');
    const r = menu.getBoundingClientRect();
    const w = document.documentElement.clientWidth;
    if (r.right > w - EDGE) menu.style.setProperty('max-width', Math.max(0, w - EDGE - r.left) + 'px');
    else if (r.left < EDGE) menu.style.setProperty('max-width', Math.max(0, r.right - EDGE) + 'px');
  }

  // A selection drawn as the page's own control: the engines draw the native
  // list in the desktop's colours (light on WebKitGTK), so the select keeps
  // its value, keyboard and change event while its list is this menu.
  function ownSelect(sel) {
    const menu = h('div', { class: 'menu sel-menu', hidden: true });
    MENU_OWNER.set(menu, sel);
    const wrap = h('span', { class: 'sel-wrap' });
    sel.replaceWith(wrap);
    wrap.append(sel, menu);
    const choose = (v) => {
      closePops();
      if (sel.value === v) return;
      sel.value = v;
      sel.dispatchEvent(new Event('change', { bubbles: true }));
    };
    const open = () => {
      const was = !menu.hidden;
      closePops();
      if (was) return;
      put(menu, ...[...sel.options].map((o) => h('button', {
        type: 'button', class: o.value === sel.value ? 'on' : '', text: o.textContent,
        on: { click: (e) => { e.preventDefault(); e.stopPropagation(); choose(o.value); } },
      })));
      menu.hidden = false;
      sel.focus();
    };
    sel.addEventListener('mousedown', (e) => {
      if (e.button !== 0) return;
      e.preventDefault();
      open();
    });
    sel.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' || e.key === ' ' || (e.altKey && e.key === 'ArrowDown')) {
        e.preventDefault();
        open();
      }
    });
  }

  function banner(content, cls) {
    const b = $('banner');
    const spot = focusSpot();
    b.className = 'banner' + (content ? ' show' + (cls ? ' ' + cls : '') : '');
    put(b, ...(content ? [].concat(content) : []));
    bannerRoom();
    keepFocus(spot, activeView);
  }
  // The views start below a shown banner; its height follows its text.
  function bannerRoom() {
    const h = $('banner').offsetHeight;
    if (h) APP.style.setProperty('--banner-h', h + 'px');
  }
  if (typeof ResizeObserver === 'function') new ResizeObserver(bannerRoom).observe($('banner'));
  // Retry shows that it is trying (for a moment at least: a refused
  // connection answers at once); an attempt that finds no link says so in the
  // banner itself, with the time of the attempt.
  const RETRY_SHOWN_MS = 600;
  function offlineBanner(note) {
    const retry = h('button', { type: 'button', id: 'bnRetry', class: 'btn soft sm', text: 'Retry' });
    retry.addEventListener('click', async () => {
      if (retry.disabled) return;
      retry.disabled = true;
      retry.textContent = 'Retrying…';
      const shown = sleep(RETRY_SHOWN_MS);
      let failed = false;
      try {
        await loadCatalog();
        renderShell();
      } catch {
        failed = true;
      }
      if (!failed && !OFFLINE) return;
      const at = new Date();
      await shown;
      if (retry.isConnected) banner(offlineBanner('Tried again at ' + hms(at) + ': still no link.'), 'warn');
    });
    return [
      h('b', { text: 'Offline' }),
      h('span', { text: "Could not reach the Morvanta server. Games can't be checked for updates, so playing waits until the link is back." }),
      note ? h('small', { class: 'bn-note', text: note }) : null,
      retry,
    ];
  }

  // Connected only once a catalog came from the server: a failed boot is offline too.
  function paintNet() {
    const off = OFFLINE || !CAT;
    const net = $('abNet');
    net.classList.toggle('off', off);
    put(net, h('i'), off ? 'Offline' : 'Connected');
  }
  function paintLink() {
    paintNet();
    const off = OFFLINE || !CAT;
    $('hudLink').classList.toggle('off', off);
    $('hudLinkTxt').textContent = off ? 'LINK LOST' : 'LINK OK';
    $('hudFoot').textContent = 'MORVANTA // GAME LINK // V' + (INFO ? INFO.version : '');
  }

  // ------------------------------------------------------------- boot, load
  async function boot() {
    $('bootMsg').textContent = 'Connecting to Morvanta…';
    APP.classList.add('loading');
    APP.classList.remove('boot-fail');
    try {
      INFO = normInfo(await invoke('get_info'));
      APP.classList.toggle('reduce-motion', !!INFO.settings.reduce_motion);
      setLine($('sbVer'), 'Launcher v' + INFO.version);
      for (const id of INFO.jobs) if (!st(id).job) st(id).job = { phase: 'checking', done: 0, total: 0 };
      await loadCatalog();
    } catch (e) {
      APP.classList.add('boot-fail');
      say($('bootMsg'), bootFailText(errText(e)));
      paintLink();
      paintBell();
      return;
    }
    APP.classList.remove('loading');
    renderShell();
    askForKept();
    previewHook();
    await selfCheck(false);
    maybeAutoUpdate();
  }

  // One sentence for a failed start: what happened, with the program's detail once.
  function bootFailText(err) {
    let m;
    if ((m = /^no connection to the Morvanta server \((.*)\)$/s.exec(err))) return 'Could not reach the Morvanta server (' + m[1] + ').';
    if ((m = /^server answered (\d+) for /.exec(err))) return 'The Morvanta server could not send the games (it answered ' + m[1] + ').';
    if ((m = /^bad json from \S+: (.*)$/s.exec(err))) return 'The Morvanta server sent a game list that could not be read (' + m[1] + ').';
    if (/Morvanta server/.test(err)) return err.charAt(0).toUpperCase() + err.slice(1);
    return 'Could not reach the Morvanta server: ' + err;
  }

  async function loadCatalog() {
    takeCatalog(await invoke('get_catalog'));
  }
  function takeCatalog(r) {
    const resp = isObj(r) ? r : {};
    CAT = normCatalog(resp.catalog);
    GIDX = new Map(CAT.games.map((g) => [g.id, g]));
    setOffline(!!resp.offline);
  }
  // The one place the page goes offline or back online: the link readout
  // and the banner follow.
  function setOffline(off) {
    const was = OFFLINE;
    OFFLINE = off;
    paintLink();
    // A banner already up stays as it is: its Retry may be showing an attempt.
    if (OFFLINE) {
      if (!was || !$('bnRetry')) banner(offlineBanner(), 'warn');
    } else if (was) banner('');
  }

  // A job or a request of the page that failed for want of the server asks
  // for the catalog again at once, as Retry does, so that the link, the
  // banner and the buttons say whether the server is there. Only a lost link
  // changes the page here (no cached catalog: the one shown stays); once
  // offline, Retry and the periodic refresh bring the server back.
  let linkCheck = null;
  function recheckLink() {
    if (OFFLINE || !CAT || LOCKED || linkCheck) return;
    linkCheck = invoke('get_catalog').then((r) => {
      if (!isObj(r) || r.offline !== true || OFFLINE || LOCKED) return;
      takeCatalog(r);
      renderShell();
    }, () => {
      if (OFFLINE || LOCKED) return;
      setOffline(true);
      renderShell();
    }).finally(() => { linkCheck = null; });
  }

  async function refreshInfo() {
    INFO = normInfo(await invoke('get_info'));
    paintAll();
    renderGamesPane();
    askForKept();
  }

  // The program measures in the background what a first install that never
  // finished keeps, and what is left of a game whose removal was cut short:
  // while such a game (no job at work; isStarted holds for both) comes
  // without its figure, the page asks again each second, up to 30 times in
  // a row.
  let keptAsk = null;
  let keptAsks = 0;
  function askForKept() {
    const missing = !!INFO && Object.keys(INFO.games).some((id) =>
      isStarted(id) && !INFO.jobs.includes(id) && typeof local(id).kept !== 'number');
    if (!missing) keptAsks = 0;
    if (!missing || keptAsk || keptAsks >= 30) return;
    keptAsks++;
    keptAsk = setTimeout(() => {
      keptAsk = null;
      refreshInfo().catch(() => {});
    }, 1000);
  }

  function previewHook() {
    let f = location.hash;
    if (f.includes('!')) {
      document.documentElement.classList.add('instant');
      f = f.replace('!', '');
    }
    if (!f.startsWith('#in:')) return;
    const dec = (s) => { try { return decodeURIComponent(s || ''); } catch { return s || ''; } };
    const parts = f.slice(1).split(':');
    const view = dec(parts[1]);
    const tab = dec(parts[2]);
    if (view) go(view);
    if (tab) {
      const b = [...document.querySelectorAll('#gTabs [data-p]')].find((x) => x.dataset.p === tab);
      if (b) b.click();
    }
  }

  // ------------------------------------------------------------- navigation
  function go(where) {
    const spot = focusSpot();
    closePops();
    where = T(where);
    const g = gameById(where);
    if (!g && !VIEWS.includes(where)) where = 'home';
    current = where;
    for (const b of document.querySelectorAll('#topNav [data-view]')) b.classList.toggle('active', b.dataset.view === where);
    for (const b of document.querySelectorAll('#sbGames .sb-game')) b.classList.toggle('active', b.dataset.go === where);
    const target = g ? 'game' : where;
    for (const v of document.querySelectorAll('#content > .view')) v.classList.toggle('active', v.dataset.view === target);
    syncMotion();
    if (g) {
      renderGame(g);
      $('vGame').scrollTop = 0;
    }
    keepFocus(spot, activeView);
  }

  // ------------------------------------------------------------------ shell
  function reg(id, kind, el) {
    let r = REG.get(id);
    if (!r) REG.set(id, (r = { status: [], libsize: [], libbtn: [] }));
    r[kind].push(el);
    el.setAttribute('data-' + kind, id);
    return el;
  }
  const statusEl = (id) => reg(id, 'status', h('div'));

  function renderShell() {
    if (!CAT) return;
    const spot = focusSpot();
    registerFonts();
    REG = new Map();
    renderSidebar();
    renderHome();
    renderLibrary();
    renderNews();
    renderGamesPane();
    const g = gameById(current);
    if (g) renderGame(g);
    else if (!VIEWS.includes(current)) go('home');
    paintAll();
    keepFocus(spot, activeView);
  }

  function soonEntries(make) {
    return CAT.coming_soon.map((c) => make(T(c.name), T(c.text)));
  }

  function renderSidebar() {
    const list = games().map((g) => h('button', { type: 'button', class: 'sb-game' + (current === g.id ? ' active' : ''), 'data-go': g.id },
      img(g.icon, 'sb-ico', g),
      h('span', { class: 'sb-txt' }, h('b', { dir: 'auto', text: T(g.name), title: T(g.name) || null }), statusEl(g.id))));
    put($('sbGames'), ...(list.length ? list : [h('div', { class: 'sb-empty', text: 'No games yet.' })]));
    const soon = soonEntries((name, text) => h('div', { class: 'sb-game soon' },
      h('span', { class: 'sb-ico lock' }, icon('lock')),
      h('span', { class: 'sb-txt' }, h('b', { dir: 'auto', text: name, title: name || null }), h('div', { dir: 'auto', text }))));
    put($('sbSoon'), ...(soon.length ? [h('div', { class: 'sb-label', text: 'Coming soon' }), ...soon] : []));
  }

  const secHead = (title, btnText, go) => h('div', { class: 'sec-head' },
    h('h2', null, lineNodes(title)), btnText ? h('button', { type: 'button', class: 'btn soft sm', 'data-go': go, text: btnText }) : null);

  function renderHome() {
    const v = $('vHome');
    const parts = [];
    if (CAT.slides.length) parts.push(renderFeatured());
    else stopCarousel();
    parts.push(secHead('Games', 'View library', 'library'));
    const cards = games().map((g) => reachable(h('div', { class: 'gcard', 'data-go': g.id },
      observed(h('div', { class: 'cover' }, bg(h('div', { class: 'cover-img' }), g.cover, g), coverMark(g))),
      h('div', { class: 'gc-name', dir: 'auto', text: T(g.name), title: T(g.name) || null }), statusEl(g.id))));
    const soon = soonEntries((name, text) => h('div', { class: 'gcard soon' },
      h('div', { class: 'cover' }, h('img', { class: 'soon-mark', src: 'assets/mv-mark.png', alt: '' })),
      h('div', { class: 'gc-name', dir: 'auto', text: name, title: name || null }), h('div', { class: 'gc-sub', dir: 'auto', text })));
    parts.push(h('div', { class: 'cards' }, cards, soon));
    if (CAT.news.length) {
      parts.push(secHead('Latest news', 'All news', 'news'));
      parts.push(h('div', { class: 'news-grid' }, CAT.news.slice(0, 3).map(ncard)));
    }
    put(v, ...parts);
    fitSlides();
  }

  const observed = (el) => { if (cardFit) cardFit.observe(el); return el; };
  function coverMark(g) {
    return h('div', { class: 'cover-wm' }, wordmark(g));
  }

  // ----------------------------------------------------------- ambient motion
  // The slow ambient motions (the link and live dots' blink, the game page
  // hero's pan and light band, the carousel's cross-fade, zoom, dot bar and
  // turn) move in steps, a few a second. A running CSS animation costs the
  // web engine a frame at every display refresh, between its steps too, so
  // these are stepped from a timer each, which touches the element only when
  // a step is due. They rest while the window is not the active one (another
  // program's window is in front) or is hidden, and while the view they are
  // in is not the one shown, and pick up where they were when they are seen
  // again. With Reduce motion they do not run: each shows its resting or
  // final state, and what turns (a slide) turns at once, on time.
  let winActive = true;
  const MOTIONS = new Set();
  const stillMotion = () => APP.classList.contains('reduce-motion') || document.documentElement.classList.contains('instant');
  const resting = () => !winActive || document.hidden;
  const inHiddenView = (el) => { const v = el.closest('#content > .view'); return !!v && !v.classList.contains('active'); };
  // el: what it runs on (dropped once el has left the page); period in ms;
  // steps per period; show(k) draws step k; still() the state drawn with
  // Reduce motion; end() runs when a period is over (the motion then stops)
  // and is left out for motions that repeat. lead: another motion whose
  // steps this one is drawn in, for one whose repaint covers the other's:
  // it has no timer of its own, and a step of its own waits for the next
  // step of the lead, so the two never cost two frames where one will do.
  // beat: its steps repaint a large area, and small changes keep clear of
  // them (see offBeat); small: it is one of those.
  function motion(el, { period, steps, show, still, end, lead, beat, small }) {
    // Those whose element has left the page since go now, also when resting
    // or still kept them from noticing.
    for (const o of [...MOTIONS]) if (o.seen && !o.el.isConnected) o.stop();
    const m = { el, pos: 0, t0: 0, on: false, k: -1, timer: null, seen: el.isConnected, led: [], beat: beat ? period / steps : 0 };
    if (lead) lead.led.push(m);
    const now = () => performance.now();
    const halt = () => { clearTimeout(m.timer); m.timer = null; };
    m.stop = () => { halt(); m.on = false; MOTIONS.delete(m); };
    m.tick = () => {
      halt();
      if (!MOTIONS.has(m)) return;
      // Its first step is drawn with what it is built in.
      const wait = small && m.k >= 0 ? offBeat() : 0;
      if (wait) { m.timer = setTimeout(m.tick, wait); return; }
      // Built before it is put in the page, it runs once it is there; gone
      // from the page (a view built again), it stops.
      if (el.isConnected) m.seen = true;
      else if (m.seen) { m.stop(); return; }
      let pos = now() - m.t0 + 0.001;
      if (pos >= period) {
        if (end) { m.stop(); end(); return; }
        pos %= period;
        m.t0 = now() - pos;
      }
      const reduce = stillMotion();
      const k = reduce ? steps : Math.floor(pos / period * steps);
      if (k !== m.k) { m.k = k; if (reduce) still(); else show(k); }
      for (const f of m.led) if (f.on) f.tick();
      // With Reduce motion only a turn at the period's end is due.
      if ((reduce && !end) || lead) return;
      const next = reduce ? period : (k + 1) * period / steps;
      m.timer = setTimeout(m.tick, Math.max(1, Math.ceil(next - pos)));
    };
    // Runs, rests or draws itself still, as the window, the view and the
    // setting now ask.
    m.sync = () => {
      const run = !resting() && !inHiddenView(el);
      if (!run && m.on) {
        // It rests at the step it shows: one held back (offBeat) or late is
        // not shown yet.
        const shown = m.k >= 0 && m.k < steps ? (m.k + 1) * period / steps - 0.01 : Infinity;
        m.pos = Math.max(0, Math.min(now() - m.t0, shown));
        halt();
      }
      if (run && !m.on) m.t0 = now() - m.pos;
      m.on = run;
      if (run) m.tick();
      else if (stillMotion() && m.k !== steps) { m.k = steps; still(); }
    };
    MOTIONS.add(m);
    m.sync();
    return m;
  }
  // A small change (a blink, the clock's tick) made in the same frame as
  // another change is not drawn alone: the engine repaints all that lies
  // between the two (the link dot in the title bar and the live dot under
  // the hero: half the window), and when one of them lays out, as the
  // clock's tick does, the whole window. The clock ticks every 1,000 ms and
  // the band steps every 125 ms, so once they meet they meet at every tick.
  // So a small change keeps a quarter step clear of a running beat's steps,
  // and a frame or so clear of the last small change: offBeat() is how long
  // one due now waits, or 0 when it goes now (and is then the last).
  const SMALL_APART = 25;
  let lastSmall = -Infinity;
  function offBeat() {
    if (stillMotion()) return 0;
    const t = performance.now();
    if (t - lastSmall < SMALL_APART) return Math.ceil(lastSmall + SMALL_APART - t);
    for (const b of MOTIONS) {
      if (!b.beat || !b.on) continue;
      const q = b.beat / 4;
      const at = ((t - b.t0) % b.beat + b.beat) % b.beat;
      if (at < q) return Math.ceil(q - at);
      if (at > b.beat - q) return Math.ceil(b.beat + q - at);
      break;
    }
    lastSmall = t;
    return 0;
  }
  function syncMotion() {
    for (const m of [...MOTIONS]) m.sync();
  }
  window.addEventListener('blur', () => { winActive = false; syncMotion(); });
  window.addEventListener('focus', () => { winActive = true; syncMotion(); });
  document.addEventListener('visibilitychange', syncMotion);
  new MutationObserver(syncMotion).observe(APP, { attributes: true, attributeFilter: ['class'] });
  new MutationObserver(syncMotion).observe(document.documentElement, { attributes: true, attributeFilter: ['class'] });

  // A blink: full, fading, faint, fading, a quarter of its period each.
  // "Full" is just under 1, and the dot keeps an opacity of its own while it
  // blinks: in the web engine a dot that goes to or from full opacity, or
  // gains or loses its own opacity, repaints what holds it whole (the title
  // bar, the event tile) instead of the dot alone.
  const BLINK = ['.999', '.625', '.25', '.625'];
  const blink = (el, period) => motion(el, {
    period, steps: 4, show: (k) => el.style.setProperty('opacity', BLINK[k]), still: () => el.style.removeProperty('opacity'), small: true,
  });
  // The hero's picture pans to scale 1.06 and 1.5 % left over 30 s and back,
  // easing in and out; its light band sweeps from above the hero to below
  // it every 7 s. The pan repaints the whole hero, so it is drawn at 40
  // places a way, each a pixel or so from the last (its left edge travels
  // about 47 px on a 1040 px hero), and a moment that would move it less
  // draws nothing: the eased ends step as far as the middle, only less often.
  const PAN_EASE = [0, 0.0817, 0.3317, 0.6683, 0.9183, 1];
  const PAN_PLACES = 40;
  function pan(el, lead) {
    let at = -1;
    const ease = (p) => {
      const i = Math.min(4, Math.floor(p * 5)), f = p * 5 - i;
      return PAN_EASE[i] + (PAN_EASE[i + 1] - PAN_EASE[i]) * f;
    };
    const show = (k) => {
      const n = Math.round(ease((k < 240 ? k : 480 - k) / 240) * PAN_PLACES);
      if (n === at) return;
      at = n;
      el.style.setProperty('transform', `scale(${(1 + 0.06 * n / PAN_PLACES).toFixed(5)}) translateX(${(-1.5 * n / PAN_PLACES).toFixed(4)}%)`);
    };
    const still = () => { at = -1; el.style.removeProperty('transform'); };
    return motion(el, { period: 60000, steps: 480, show, still, lead });
  }
  const sweep = (el) => motion(el, {
    period: 7000, steps: 56, beat: true, show: (k) => el.style.setProperty('transform', `translateY(${(-140 + 610 * k / 56).toFixed(2)}px)`),
    still: () => el.style.removeProperty('transform'),
  });

  let ftCur = 0;
  let ftFade = null;
  function stopCarousel() {
    if (ftTimer) ftTimer.stop();
    ftTimer = null;
  }
  function renderFeatured() {
    const slides = CAT.slides.map((s) => {
      let cta = null;
      if (T(s.cta)) {
        cta = h('button', { type: 'button', class: 'btn lg', dir: 'auto', text: T(s.cta) });
        if (T(s.game)) cta.setAttribute('data-go', T(s.game));
        else if (T(s.url)) cta.setAttribute('data-url', T(s.url));
      }
      return h('div', { class: 'slide' }, bg(h('div', { class: 'slide-img' }), s.image, gameById(T(s.game))),
        h('div', { class: 'slide-txt' },
          h('div', { class: 'eyebrow', dir: 'auto', text: T(s.eyebrow) }),
          h('h1', { dir: 'auto', text: T(s.title) }),
          h('p', { dir: 'auto', text: T(s.text) }), cta));
    });
    const dots = slides.length > 1
      ? h('div', { class: 'ft-dots' }, slides.map((_, i) => h('button', { type: 'button', class: 'ft-dot', 'data-i': i, title: 'Slide ' + (i + 1) }, h('i'))))
      : null;
    const el = h('div', { id: 'featured', class: 'featured' }, slides, dots);
    if (slideFit) slideFit.observe(el);
    if (dots) dots.addEventListener('click', (e) => {
      const d = e.target.closest('.ft-dot');
      if (d) ftShow(+d.dataset.i);
    });
    ftShow(0, el);
    return el;
  }
  // Slide titles stay inside their slide: a long one is set smaller, down to
  // SLIDE_H1[1], and one still too tall is cut after the lines that fit, with
  // the whole title as its tooltip. Refitted when the carousel's box changes
  // (also when the home view is first shown) and when fonts arrive.
  const SLIDE_H1 = [44, 28];
  const SLIDE_TOP = 24; // the least room above a slide's text
  function fitSlides(root) {
    const el = root || $('featured');
    if (!el || !el.isConnected || !el.clientHeight) return;
    for (const slide of el.querySelectorAll('.slide')) {
      const txt = slide.querySelector('.slide-txt');
      const h1 = txt.querySelector('h1');
      h1.classList.remove('clamp');
      h1.style.removeProperty('-webkit-line-clamp');
      h1.removeAttribute('title');
      const spare = () => txt.getBoundingClientRect().top - slide.getBoundingClientRect().top - SLIDE_TOP;
      let size = SLIDE_H1[0];
      for (;;) {
        h1.style.setProperty('font-size', size + 'px');
        if (spare() >= 0 || size <= SLIDE_H1[1]) break;
        size -= 2;
      }
      const over = -spare();
      if (over > 0) {
        const lines = Math.max(1, Math.floor((h1.getBoundingClientRect().height - over) / (size * 1.05)));
        h1.classList.add('clamp');
        h1.style.setProperty('-webkit-line-clamp', String(lines));
        h1.setAttribute('title', h1.textContent);
      }
    }
  }
  const slideFit = typeof ResizeObserver === 'function' ? new ResizeObserver((es) => es.forEach((e) => fitSlides(e.target))) : null;

  function ftShow(i, root) {
    const el = root || $('featured');
    if (!el) return;
    const slides = el.querySelectorAll('.slide');
    const dots = el.querySelectorAll('.ft-dot');
    const was = el.querySelector('.slide.on');
    ftCur = i;
    slides.forEach((s, k) => s.classList.toggle('on', k === i));
    slideFocus(el, i);
    // The slides cross-fade over .9 s in 12 steps.
    if (ftFade) ftFade.stop();
    ftFade = null;
    for (const s of slides) s.style.removeProperty('opacity');
    const into = slides[i];
    if (was && into && was !== into) {
      const clear = () => { was.style.removeProperty('opacity'); into.style.removeProperty('opacity'); };
      ftFade = motion(into, {
        period: 900, steps: 12, still: clear, end: clear,
        show: (k) => { into.style.setProperty('opacity', String(k / 12)); was.style.setProperty('opacity', String(1 - k / 12)); },
      });
    }
    dots.forEach((d, k) => d.classList.toggle('on', k === i));
    stopCarousel();
    // Over the 7 s a slide is shown its picture eases from scale 1.04 to 1
    // and its dot's bar fills, one pixel a step; the zoom steps on every
    // other step of the bar, so both share their repaints. Then the next
    // slide shows.
    const img = slides[i] && slides[i].querySelector('.slide-img');
    const bar = dots[i] && dots[i].firstElementChild;
    const draw = (zoom, fill) => {
      if (img) img.style.setProperty('transform', `scale(${(1.04 - 0.04 * zoom).toFixed(5)})`);
      if (bar) bar.style.setProperty('transform', `scaleX(${fill.toFixed(4)})`);
    };
    for (const d of dots) if (d.firstElementChild !== bar) d.firstElementChild.style.removeProperty('transform');
    ftTimer = motion(el, {
      period: 7000, steps: 38, beat: true, show: (k) => draw(Math.floor(k / 2) / 19, k / 38), still: () => draw(1, 1),
      end: () => {
        draw(1, 1);
        if (slides.length > 1) ftShow((ftCur + 1) % slides.length);
      },
    });
  }

  function ncard(n) {
    const src = T(n.game);
    const studio = !src || src === 'morvanta';
    const card = h('article', { class: 'ncard' },
      bg(h('div', { class: 'nimg' }), n.image, gameById(T(n.game))),
      h('div', { class: 'nmeta' },
        h('span', { class: 'tag' + (studio ? '' : ' blue'), dir: 'auto', text: gname(src) }),
        h('span', null, iso(n.tag), ' · ', iso(fmtD(n.date)))),
      h('h3', { dir: 'auto', text: T(n.title) }),
      h('p', { dir: 'auto', text: T(n.body) }));
    if (T(n.url)) reachable(card).setAttribute('data-url', T(n.url));
    return card;
  }

  // "{genre} · {stage} · {size}" without a dot for a part that is empty
  // (the size is painted later, and may be empty too: see .lib-size).
  function libMeta(g) {
    const head = [T(g.genre), T(g.stage)].filter(Boolean).map((t, i) => (i ? [' · ', iso(t)] : iso(t)));
    return h('div', { class: 'lib-meta' }, head, reg(g.id, 'libsize', h('span', { class: head.length ? 'lib-size' : 'lib-size first' })));
  }

  function renderLibrary() {
    const rows = games().map((g) => h('div', { class: 'lib-row' },
      img(g.icon, 'lib-ico', g),
      h('div', { class: 'lib-main' },
        h('b', { dir: 'auto', text: T(g.name) }),
        libMeta(g),
        statusEl(g.id)),
      h('div', { class: 'lib-btns' },
        h('button', { type: 'button', class: 'btn soft', 'data-go': g.id, text: 'Details' }),
        reg(g.id, 'libbtn', h('button', { type: 'button', class: 'btn', 'data-act': g.id, text: 'Play' })))));
    const soon = soonEntries((name, text) => h('div', { class: 'lib-row soon' },
      h('span', { class: 'lib-ico lock' }, icon('lock')),
      h('div', { class: 'lib-main' }, h('b', { dir: 'auto', text: name }), h('div', { class: 'lib-meta', dir: 'auto', text })), h('div')));
    put($('vLibrary'), 
      h('h1', { class: 'page-title', text: 'Library' }),
      h('p', { class: 'page-sub', text: 'Every Morvanta game. Install what you like, no account needed.' }),
      h('div', { class: 'lib-list' }, rows, soon));
  }

  const newsSrc = (n) => T(n.game) || 'morvanta';
  function renderNews() {
    const srcs = new Set(CAT.news.map(newsSrc));
    const order = ['morvanta', ...games().map((g) => g.id)].filter((s, i, a) => srcs.has(s) && a.indexOf(s) === i);
    const chips = [h('button', { type: 'button', class: 'chip on', 'data-src': '', text: 'All' })];
    for (const s of order) chips.push(h('button', { type: 'button', class: 'chip', 'data-src': s, dir: 'auto', text: gname(s) }));
    const filter = h('div', { id: 'newsFilter', class: 'chips' }, chips);
    filter.addEventListener('click', (e) => {
      const c = e.target.closest('.chip');
      if (c) showNews(c.getAttribute('data-src'));
    });
    put($('vNews'), 
      h('h1', { class: 'page-title', text: 'News' }),
      h('p', { class: 'page-sub', text: 'From the Morvanta studio and our games.' }),
      filter, h('div', { id: 'newsGrid', class: 'news-grid' }));
    showNews('');
  }
  function showNews(src) {
    for (const c of $('newsFilter').children) c.classList.toggle('on', c.getAttribute('data-src') === src);
    const items = CAT.news.filter((n) => !src || newsSrc(n) === src);
    put($('newsGrid'), ...(items.length ? items.map(ncard) : [h('div', { class: 'empty-note', text: 'No news yet.' })]));
  }

  // ------------------------------------------------------ game state & paint
  function st(id) {
    let r = S.get(id);
    if (!r) S.set(id, (r = {}));
    return r;
  }
  function local(id) {
    return INFO && own(INFO.games, id) && isObj(INFO.games[id]) ? INFO.games[id] : null;
  }
  function isInstalled(id) {
    const l = local(id);
    return !!l && T(l.version) !== '' && l.exists === true;
  }
  // A first install that began (the game has its folder) and never finished.
  function isStarted(id) {
    const l = local(id);
    return !!l && T(l.path) !== '' && T(l.version) === '';
  }
  // An uninstall that was cut short: the program still has the game on
  // record, being removed, with what is left of it (`kept`) when measured.
  function isRemoving(id) {
    const l = local(id);
    return !!l && l.removing === true;
  }
  function leftOf(id) {
    const l = local(id);
    return l && typeof l.kept === 'number' && l.kept > 0 ? fmtB(l.kept) + ' left' : '';
  }
  // What a paused or unfinished install keeps on disk, as {done, total}: the
  // stopped job's account, else the program's measure against the download.
  function keptOf(g) {
    const s = st(g.id);
    if (s.kept) return s.kept;
    const l = local(g.id);
    if (!isStarted(g.id) || typeof l.kept !== 'number') return null;
    const c = chan(g);
    return { done: l.kept, total: num(c && c.size) };
  }
  function chan(g) {
    const chs = g.channels;
    if (!chs.length) return null;
    const set = SET();
    const l = local(g.id);
    const want = (own(set.channels, g.id) && T(set.channels[g.id])) || (l && T(l.channel)) || T(g.default_channel);
    return chs.find((c) => T(c.id) === want) || chs[0];
  }
  function gstate(g) {
    const s = st(g.id);
    if (isRunning(g.id)) return 'running';
    if (s.launching) return 'launching';
    if (s.job) return s.job.phase === 'downloading' ? 'downloading' : 'verifying';
    if (isRemoving(g.id)) return 'removing';
    if (s.paused) return 'paused';
    const c = chan(g);
    if (c && isStarted(g.id)) return 'paused';
    if (!isInstalled(g.id)) return c ? 'install' : 'unavailable';
    if (OFFLINE) return 'offline';
    const l = local(g.id);
    if (c && (T(l.version) !== T(c.version) || T(l.channel) !== T(c.id))) return 'update';
    return 'ready';
  }
  const pct = (j) => (j && num(j.total) > 0 ? Math.min(100, Math.floor((num(j.done) / num(j.total)) * 100)) : 0);
  const DEFAULT_ACT = {
    install: 'install', update: 'install', paused: 'install', downloading: 'pause', verifying: 'pause', ready: 'play', removing: 'uninstall',
  };
  const LIBBTN = {
    install: 'Install', update: 'Update', paused: 'Resume', downloading: 'Pause', verifying: 'Pause', removing: 'Uninstall',
    ready: 'Play', running: 'Running', launching: 'Starting…', offline: 'Offline', unavailable: 'View',
  };
  const PLAYBTN = {
    install: ['dl', 'Install'], update: ['dl', 'Update'], paused: [null, 'Resume'], downloading: [null, 'Pause'],
    verifying: [null, 'Pause'], removing: ['bin', 'Uninstall'], ready: ['play', 'Play'], running: [null, 'Running'], launching: [null, 'Starting…'],
    offline: [null, 'Offline'], unavailable: [null, 'Coming soon'],
  };
  const NO_ACTION = new Set(['running', 'launching', 'unavailable', 'offline']);

  function statusText(g, state = gstate(g)) {
    const s = st(g.id);
    switch (state) {
      case 'install': return ['Not installed', ''];
      case 'update': return ['Update required', 'st-update'];
      case 'paused': return s.error ? ['Download failed', 'st-bad'] : ['Paused', ''];
      case 'removing': return ['Not fully removed', 'st-bad'];
      case 'downloading': return ['Downloading · ' + pct(s.job) + '%', 'st-update'];
      case 'verifying': return [s.job.phase === 'checking' ? 'Checking…' : 'Verifying…', 'st-update'];
      case 'ready': {
        const l = local(g.id);
        const c = chan(g);
        return ['v' + (T(l && l.version) || T(c && c.version)), ''];
      }
      case 'running': return ['Playing now', 'st-run'];
      case 'launching': return ['Starting…', 'st-run'];
      case 'offline': return ['Offline', 'st-bad'];
      default: return ['Coming soon', ''];
    }
  }
  const setText = (el, t) => { if (el.textContent !== t) el.textContent = t; };

  function paintGame(g) {
    const state = gstate(g);
    noteMeaning(g, state);
    const r = REG.get(g.id);
    if (r) {
      const [text, cls] = statusText(g, state);
      for (const el of r.status) {
        setLine(el, text);
        if (el.className !== cls) el.className = cls;
      }
      if (r.libsize.length) {
        const l = local(g.id);
        const c = chan(g);
        const t = state === 'removing' ? leftOf(g.id) : l && T(l.version) ? installedText(l) : c ? fmtB(c.size) + ' download' : '';
        for (const el of r.libsize) setLine(el, t);
      }
      for (const el of r.libbtn) {
        setText(el, LIBBTN[state]);
        el.disabled = NO_ACTION.has(state);
        el.classList.toggle('danger', state === 'removing');
      }
    }
    const sg = SG.get(g.id);
    if (sg) paintTools(g, sg.tools);
    if (current === g.id) paintBar(g);
  }
  // "v1.2.0 · 1.43 GB"; the size waits for the program's figure after a first
  // install (the page's stand-in record has none).
  const installedText = (l) => 'v' + T(l && l.version) + (l && l.sizeUnknown ? '' : ' · ' + fmtB(l && l.size));

  function paint(id) {
    const g = gameById(id);
    if (g) paintGame(g);
    paintDownloads();
  }
  function paintAll() {
    for (const g of games()) paintGame(g);
    paintDownloads();
  }

  // The folder name of a first install, by the install job's rule: keep
  // letters and numbers in the Unicode sense (Alphabetic, Nd, Nl, No), space,
  // "-", "_" and "."; a result that is empty, all spaces, "." or ".." gives
  // way to the id cleaned the same way; null when that is unusable too (the
  // job then refuses).
  const FOLDER_CHAR = /^[\p{Alphabetic}\p{Nd}\p{Nl}\p{No} \-_.]$/u;
  const cleanName = (s) => Array.from(s).filter((ch) => FOLDER_CHAR.test(ch)).join('');
  const usableName = (s) => /[^ ]/.test(s) && s !== '.' && s !== '..';
  function installFolderName(g) {
    for (const text of [T(g.folder) || T(g.name), g.id]) {
      const name = cleanName(text);
      if (usableName(name)) return name;
    }
    return null;
  }
  // The recorded folder, else the games folder joined with the first-install name.
  function installPath(g) {
    const l = local(g.id);
    if (l && T(l.path)) return T(l.path);
    const name = installFolderName(g);
    if (name === null) return null;
    const root = T(SET().install_root);
    if (!root) return name;
    return root.endsWith('/') ? root + name : root + '/' + name;
  }

  function paintBar(g) {
    if (!GP || GP.g !== g) return;
    const s = st(g.id);
    const state = gstate(g);
    const c = chan(g);
    const l = local(g.id);
    const j = s.job;
    const cv = T(c && c.version);
    const iv = T(l && l.version);
    const name = T(g.name);
    const [ico, label] = PLAYBTN[state];
    // Only what changed: progress repaints the bar many times a second, and
    // a press that begins on one label node and ends on another is no click.
    setText(GP.playLbl, label);
    if (GP.playIco !== ico) {
      GP.playIco = ico;
      const was = GP.play.querySelector('.ico');
      if (was) was.remove();
      if (ico) GP.play.prepend(icon(ico));
    }
    GP.play.className = 'play' + (['downloading', 'verifying', 'paused'].includes(state) ? ' secondary' : '') +
      (['running', 'launching'].includes(state) ? ' running' : '') + (state === 'removing' ? ' danger' : '');
    GP.play.disabled = NO_ACTION.has(state);
    const bar = GP.bar;
    // Within a state the bar glides; into another it jumps (a finished
    // download is full at once, not sliding up from where it was).
    const jump = GP.barState !== state;
    GP.barState = state;
    bar.className = '';
    if (jump) bar.style.setProperty('transition', 'none');
    else bar.style.removeProperty('transition');
    bar.style.setProperty('width', '0%');
    let title = '';
    let right = '';
    let sub = '';
    let pc = '';
    const p = pct(j);
    switch (state) {
      case 'install': {
        const to = installPath(g);
        title = 'Ready to install · v' + cv;
        right = fmtB(c.size);
        sub = to === null ? 'This game has no usable folder name.' : ['Installs to ', C(to)];
        break;
      }
      case 'update':
        title = T(l.channel) !== T(c.id) ? ['Switch to ', C(c.name), ' · v' + cv] : 'Update required · v' + cv;
        right = 'installed v' + iv;
        sub = 'Update to play. Only changed files are downloaded';
        break;
      case 'downloading': {
        const speed = num(j.speed);
        title = s.repair ? 'Repairing files' : 'Downloading v' + cv;
        right = fmtB(j.done) + ' of ' + fmtB(j.total);
        bar.style.setProperty('width', p + '%');
        sub = j.retrying === true ? 'Reconnecting…' : speed > 1
          ? fmtB(speed) + '/s · ' + fmtT((num(j.total) - num(j.done)) / speed) + ' left · file ' +
            Math.min(num(j.files) + 1, num(j.files_total)) + ' of ' + num(j.files_total)
          : 'Connecting…';
        pc = p + '%';
        break;
      }
      case 'verifying':
        if (j.phase === 'checking') {
          title = 'Checking for changes';
          bar.className = 'indet';
          sub = 'Reading the build manifest';
        } else {
          title = s.repair ? 'Scanning files' : 'Checking installed files';
          bar.style.setProperty('width', p + '%');
          sub = 'File ' + num(j.files) + ' of ' + num(j.files_total);
          pc = p + '%';
        }
        break;
      case 'paused': {
        title = s.error ? 'Download stopped' : 'Paused';
        bar.className = 'paused';
        const kept = keptOf(g);
        if (kept) {
          right = kept.total > 0 ? fmtB(kept.done) + ' of ' + fmtB(kept.total) + ' kept' : fmtB(kept.done) + ' kept';
          bar.style.setProperty('width', pct(kept) + '%');
        }
        sub = s.error ? [C(s.error)] : 'Resume whenever you are ready. Finished files are kept.';
        break;
      }
      case 'removing':
        title = 'Uninstall not finished';
        right = leftOf(g.id);
        sub = 'Uninstall again to remove what is left.';
        break;
      case 'ready':
        right = installedText(l);
        if (s.launchError) {
          // The last Play failed: that shows until the player acts.
          title = [C(name), ' could not start'];
          bar.className = 'paused';
          sub = [C(s.launchError)];
          break;
        }
        title = 'Ready to play';
        bar.className = 'done';
        bar.style.setProperty('width', '100%');
        sub = 'All files up to date';
        break;
      case 'offline':
        title = 'Offline';
        right = 'installed v' + iv;
        bar.className = 'paused';
        sub = 'Connect to the Morvanta server to check for updates before playing';
        break;
      case 'launching':
        title = ['Starting ', C(name), '…'];
        bar.className = 'indet';
        break;
      case 'running':
        title = ['Playing ', C(name)];
        bar.className = 'done';
        bar.style.setProperty('width', '100%');
        sub = 'Have fun. The launcher updates again when you close the game.';
        break;
      default:
        title = 'Not available yet';
        sub = 'This game has no download yet.';
    }
    // Settle the new width now, while the bar does not glide: a repaint
    // later in this same turn must not turn the jump into a slide.
    if (jump) void bar.offsetWidth;
    setLine(GP.title, title);
    setText(GP.right, right);
    setLine(GP.sub, sub);
    if (sub.length) GP.sub.setAttribute('title', lineText(sub));
    else GP.sub.removeAttribute('title');
    setText(GP.pct, pc);
    GP.verSel.disabled = !!j || isRunning(g.id) || g.channels.length < 2;
    paintTools(g, GP.tools);
  }
  // Repair, show in folder and uninstall wait while the game has a job or
  // runs. Repair needs an installed version; the other two only the game's
  // folder, so an install that never finished can be looked at and removed;
  // an uninstall cut short can always be finished.
  function paintTools(g, tools) {
    const l = local(g.id);
    const busy = !!st(g.id).job || isRunning(g.id);
    const known = !!(T(l && l.version) || T(l && l.path));
    tools.repair.disabled = busy || !T(l && l.version);
    tools.folder.disabled = busy || !known;
    tools.uninstall.disabled = busy || !(known || isRemoving(g.id));
  }

  // Downloads popover: rows are kept per game and only rebuilt when the set changes.
  let dlSig = null;
  let dlRows = new Map();
  function paintDownloads() {
    const rows = [];
    let anyJob = false;
    let sumT = 0;
    let sumD = 0;
    for (const g of games()) {
      const state = gstate(g);
      const j = st(g.id).job;
      if (j) {
        anyJob = true;
        sumT += num(j.total);
        sumD += num(j.done);
      }
      if (state === 'downloading' || state === 'verifying' || state === 'paused' || state === 'update') rows.push([g, state]);
    }
    // A later catalog may rename a game or change its icon: both are part of the row.
    const sig = JSON.stringify(rows.map(([g]) => [g.id, T(g.name), T(g.icon)]));
    if (sig !== dlSig) {
      dlSig = sig;
      dlRows = new Map();
      const els = rows.map(([g]) => {
        const line = h('div', { class: 'dl-line' });
        const fill = h('i');
        dlRows.set(g.id, { line, fill });
        return reachable(h('div', { class: 'dl-row', 'data-go': g.id }, img(g.icon, 'dl-ico', g),
          h('div', { class: 'dl-main' }, h('b', { dir: 'auto', text: T(g.name) }), line, h('div', { class: 'bar thin' }, fill))));
      });
      put($('dlBody'), ...(els.length ? els
        : [h('div', { class: 'pop-empty' }, h('b', { text: 'No downloads right now.' }), h('div', { text: 'Everything is up to date.' }))]));
    }
    for (const [g, state] of rows) {
      const r = dlRows.get(g.id);
      const s = st(g.id);
      let line;
      if (state === 'update') line = 'v' + T(chan(g) && chan(g).version) + ' · ready to download';
      else if (state === 'paused') line = s.error ? 'Stopped' : 'Paused';
      else line = statusText(g, state)[0];
      setLine(r.line, line);
      r.fill.style.setProperty('width', pct(state === 'paused' ? keptOf(g) : s.job) + '%');
      r.fill.className = state === 'paused' ? 'paused' : '';
    }
    $('btnDownloads').classList.toggle('downloading', anyJob);
    $('dlRing').style.setProperty('stroke-dashoffset', String(sumT > 0 ? 100.5 * (1 - sumD / sumT) : 100.5));
    paintBell();
  }

  // ------------------------------------------------------------------ actions
  async function act(id, what) {
    const g = gameById(T(id));
    if (!g) return;
    const state = gstate(g);
    what = what || DEFAULT_ACT[state];
    if (!what) return;
    const s = st(g.id);
    const name = T(g.name) || g.id;
    if (s.launchError) {
      s.launchError = '';
      paint(g.id);
    }
    let placeholder = null;
    // The launcher is being replaced: no job starts until it has restarted.
    if (LOCKED && (what === 'install' || what === 'repair')) return;
    try {
      if (what === 'install' || what === 'repair') {
        const c = chan(g);
        const repair = what === 'repair';
        if (!c) {
          if (!repair) toast('This game has no download yet.', 'info');
          return;
        }
        if (repair) {
          if (s.job || isRunning(g.id)) {
            toast('Wait for the current task to finish.', 'info');
            return;
          }
          closeModals(false);
          go(g.id);
        } else if (OFFLINE) {
          toast('You are offline. Updates need the Morvanta server.', 'bad');
          return;
        }
        s.paused = false;
        s.autoPaused = false;
        s.error = '';
        s.kept = null;
        s.repair = repair;
        s.job = placeholder = repair
          ? { phase: 'verifying', done: 0, total: 0, files: 0, files_total: 0 }
          : { phase: 'checking', done: 0, total: 0, speed: 0, files: 0, files_total: 0 };
        s.jobChannel = T(c.id);
        paint(g.id);
        const ends = s.ends;
        await invoke('install', { id: g.id, folder: T(g.folder) || T(g.name), channel: T(c.id), manifest: T(c.manifest), force: repair });
        // A job that ended before this reply came has said all there is to say.
        if (!repair && state === 'install' && s.ends === ends) toast(['Installing ', C(name), ' into ', C(SET().install_root)], 'info');
      } else if (what === 'pause') {
        await invoke('pause', { id: g.id });
      } else if (what === 'play') {
        s.launching = true;
        paint(g.id);
        try {
          await invoke('launch', { id: g.id });
        } catch (e) {
          // Not started: say so at once, on the play bar too.
          s.launching = false;
          s.launchError = errText(e);
          throw e;
        }
        setTimeout(() => {
          s.launching = false;
          paint(g.id);
        }, 1500);
      } else if (what === 'uninstall') {
        const l = local(g.id);
        const yes = await confirmBox(['Uninstall ', C(name), '?'],
          ['Removes the game files from ', C(l && l.path), '. You can install it again any time.'], 'Uninstall');
        if (!yes) return;
        await invoke('uninstall', { id: g.id });
        // The program has forgotten the game; so does the page, whatever the re-read brings.
        s.paused = false;
        s.kept = null;
        s.error = '';
        if (INFO && own(INFO.games, g.id)) delete INFO.games[g.id];
        paint(g.id);
        renderGamesPane();
        toast([C(name), ' uninstalled']);
        refreshInfo().catch(fail);
      } else if (what === 'folder') {
        await invoke('open_folder', { id: g.id });
      }
    } catch (e) {
      // A refusal takes back only what this action set: the record of a job
      // that runs (its progress has come) stays.
      if (placeholder && s.job === placeholder) {
        s.job = null;
        s.repair = false;
      }
      paint(g.id);
      fail(e);
    }
  }

  // With pause while playing on, updates wait while any game runs and start
  // when the last one exits; a job the player starts during play goes on.
  const updatesHeld = () => SET().pause_while_playing === true && !!INFO && INFO.running.length > 0;
  // One click is one action. While an action started from one of a game's
  // buttons waits for its reply (at most CLICK_HOLD_MS), further clicks on
  // that game's buttons are ignored; and a main button whose action changed
  // less than MEANING_MS ago (the first click's placeholder, an automatic
  // update) ignores a click that was aimed at what it meant before.
  // Both count on performance.now(), which no change of the wall clock moves.
  const CLICK_HOLD_MS = 3000;
  const MEANING_MS = 800;
  function noteMeaning(g, state) {
    const s = st(g.id);
    const what = DEFAULT_ACT[state] || '';
    if (s.meaning === undefined) s.meaningAt = -Infinity;
    else if (s.meaning !== what) s.meaningAt = performance.now();
    s.meaning = what;
  }
  // `before` runs only when the click is taken.
  function clickAct(id, what, before) {
    const g = gameById(T(id));
    if (!g) return;
    const s = st(g.id);
    // The monotonic clock: a wall clock set back would hold clicks for as long.
    const now = performance.now();
    if (s.clickUntil > now) return;
    noteMeaning(g, gstate(g));
    if (!what && now - s.meaningAt < MEANING_MS) return;
    const until = now + CLICK_HOLD_MS;
    s.clickUntil = until;
    if (before) before();
    act(g.id, what).finally(() => { if (s.clickUntil === until) s.clickUntil = 0; });
  }

  function maybeAutoUpdate() {
    if (OFFLINE || LOCKED || !CAT || updatesHeld()) return;
    for (const g of games()) {
      const s = st(g.id);
      if (gstate(g) === 'update' && !s.job && !s.paused && !isRunning(g.id)) act(g.id, 'install');
    }
  }

  // Games stopped for play resume once nothing runs, if they are still paused.
  function resumeAutoPaused() {
    if (LOCKED) return;
    for (const [id, s] of S) {
      if (!s.autoPaused || s.job) continue;
      s.autoPaused = false;
      if (s.paused) act(id, 'install');
    }
  }

  listen('mv-progress', (p) => {
    if (!isObj(p) || !T(p.id)) return;
    const s = st(T(p.id));
    // Within a phase of a job the bar never moves back: the bytes of files
    // that wait to be tried again come back with their next try.
    const prev = s.job;
    if (prev && prev.phase === p.phase && num(prev.total) === num(p.total) && num(p.done) < num(prev.done)) {
      p = Object.assign({}, p, { done: prev.done });
    }
    s.job = p;
    paint(T(p.id));
  });
  // A first install that stopped has its folder on record now: the page
  // reads it, so that the folder can be shown and removed.
  function learnFolder(id) {
    const l = local(id);
    if (!l || !T(l.path)) refreshInfo().catch(() => {});
  }
  listen('mv-done', (p) => {
    if (!isObj(p)) return;
    const id = T(p.id);
    const s = st(id);
    const g = gameById(id);
    const name = (g && T(g.name)) || id;
    s.ends = (s.ends || 0) + 1;
    s.job = null;
    // What a stopped download leaves on disk for its resume.
    s.kept = p.ok !== true && num(p.total) > 0 ? { done: num(p.kept), total: num(p.total) } : null;
    const wasRepair = !!s.repair;
    s.repair = false;
    if (p.ok === true) {
      s.paused = false;
      s.autoPaused = false;
      s.error = '';
      notesAfterJob(id, T(p.version));
      // The reported version counts at once, before get_info answers.
      if (INFO) {
        const l = local(id);
        const ver = T(p.version);
        if (l) {
          l.version = ver;
          l.exists = true;
          if (s.jobChannel) l.channel = s.jobChannel;
        } else if (ver) {
          Object.defineProperty(INFO.games, id, {
            value: { path: '', channel: s.jobChannel || '', version: ver, exists: true, args: '', size: 0, sizeUnknown: true },
            enumerable: true, writable: true, configurable: true,
          });
        }
      }
      paint(id);
      refreshInfo().catch(() => {});
      toast([C(name), wasRepair ? ': all files checked and repaired' : ' is ready to play']);
    } else if (p.cancelled === true) {
      s.paused = true;
      paint(id);
      learnFolder(id);
      if (s.autoPaused && INFO && INFO.running.length === 0) resumeAutoPaused();
    } else {
      s.error = T(p.error) || 'unknown error';
      s.paused = true;
      paint(id);
      learnFolder(id);
      toast([C(name), ': ', C(s.error)], 'bad');
      if (p.offline === true) recheckLink();
    }
  });
  listen('mv-launched', (p) => {
    if (!isObj(p)) return;
    const id = T(p.id);
    if (INFO && !INFO.running.includes(id)) INFO.running.push(id);
    st(id).launching = false;
    st(id).launchError = '';
    if (SET().pause_while_playing === true) {
      for (const [other, s] of S) {
        if (other === id || !s.job) continue;
        s.autoPaused = true;
        invoke('pause', { id: other }).catch(() => {});
      }
    }
    paintAll();
  });
  listen('mv-exited', (p) => {
    if (!isObj(p)) return;
    const id = T(p.id);
    if (INFO) INFO.running = INFO.running.filter((x) => x !== id);
    paintAll();
    maybeAutoUpdate();
    if (!INFO || INFO.running.length === 0) resumeAutoPaused();
  });
  listen('mv-self-progress', (p) => {
    if (!isObj(p)) return;
    const t = num(p.total);
    $('lockProg').firstElementChild.style.setProperty('width', (t > 0 ? Math.min(100, (num(p.done) / t) * 100) : 0) + '%');
  });

  // ------------------------------------------------------------------ game page
  function renderGame(g) {
    gpGen++;
    clearInterval(evtTimer);
    evtTimer = null;
    const gen = gpGen;
    const chs = g.channels;
    const c = chan(g);
    const gnews = CAT.news.filter((n) => T(n.game) === g.id);

    const tabs = h('div', { id: 'gTabs', class: 'g-tabs' },
      h('button', { type: 'button', class: 'on', 'data-p': 'overview', text: 'Overview' }),
      T(g.notes) ? h('button', { type: 'button', 'data-p': 'notes', text: 'Patch notes' }) : null,
      gnews.length ? h('button', { type: 'button', 'data-p': 'gnews', text: 'News' }) : null);
    tabs.addEventListener('click', (e) => {
      const b = e.target.closest('[data-p]');
      if (b) gTab(b.dataset.p);
    });

    const playLbl = h('span');
    const play = h('button', { type: 'button', id: 'play', class: 'play' }, playLbl);
    play.addEventListener('click', () => clickAct(g.id));
    const verSel = h('button', { type: 'button', id: 'verSel', class: 'versel' },
      h('small', { text: 'Version' }), c ? h('b', { dir: 'auto', text: T(c.name), title: T(c.name) || null }) : h('b', { class: 'none', text: '—' }), chs.length > 1 ? icon('caret', 'caret') : null);
    const verMenu = h('div', { id: 'verMenu', class: 'menu ver-menu', hidden: true },
      chs.map((ch) => {
        const b = h('button', { type: 'button', class: ch === c ? 'on' : '' }, h('span', { dir: 'auto', text: T(ch.name) }), h('small', { dir: 'auto', text: 'v' + T(ch.version) }));
        b.addEventListener('click', (e) => {
          e.stopPropagation();
          chooseChannel(g, ch);
        });
        return b;
      }));
    menuBtn(verSel, verMenu);
    const gear = h('button', { type: 'button', id: 'gear', class: 'gear', title: 'Game options' }, icon('gear'));
    const mRepair = h('button', { type: 'button', 'data-gact': 'repair' }, icon('wrench'), 'Scan and repair');
    const mFolder = h('button', { type: 'button', 'data-gact': 'folder' }, icon('folder'), 'Show in folder');
    const mUninst = h('button', { type: 'button', class: 'danger', 'data-gact': 'uninstall' }, icon('bin'), 'Uninstall');
    const gearMenu = h('div', { id: 'gearMenu', class: 'menu gear-menu', hidden: true },
      h('button', { type: 'button', 'data-open': 'settings', 'data-pane': 'games' }, icon('sliders'), 'Game settings'),
      mRepair, mFolder, h('hr'), mUninst);
    gearMenu.addEventListener('click', (e) => {
      closePops();
      const b = e.target.closest('[data-gact]');
      if (b && !b.disabled) clickAct(g.id, b.dataset.gact);
    });
    menuBtn(gear, gearMenu);

    const bar = h('i', { id: 'gsBar' });
    const gsTitle = h('span', { id: 'gsTitle' });
    const gsRight = h('span', { id: 'gsRight' });
    const gsSub = h('span', { id: 'gsSub' });
    const gsPct = h('span', { id: 'gsPct' });

    const wm = h('h1', { class: 'g-wm' }, wordmark(g));
    // The info block and the bar stack up from the hero's foot: a bar grown
    // by a long error pushes the info up, and the info is held to what is left.
    const heroImg = bg(h('div', { class: 'g-hero-img' }), g.hero, g);
    const band = h('i', { class: 'g-band' });
    const hero = h('div', { class: 'g-hero' }, heroImg, band, h('div', { class: 'g-front' },
      h('div', { class: 'g-info' },
        wm,
        h('div', { class: 'g-by' }, [g.genre, g.stage].map((t) => h('span', null, T(t) ? iso(t) : null)), h('span', { text: 'Morvanta' })),
        h('p', { class: 'g-blurb', dir: 'auto', text: T(g.blurb), title: T(g.blurb) || null })),
      h('div', { class: 'g-bar' },
        play,
        h('div', { class: 'ver-wrap' }, verSel, verMenu),
        h('div', { class: 'g-status' },
          h('div', { class: 'gs-top' }, gsTitle, gsRight),
          h('div', { class: 'bar gs-track' }, bar),
          h('div', { class: 'gs-bot' }, gsSub, gsPct)),
        h('div', { class: 'gear-wrap' }, gear, gearMenu))));

    const ev = isObj(g.event) ? g.event : null;
    const ends = ev && T(ev.ends) ? parseDate(ev.ends) : null;
    const evOn = !!ev && (!T(ev.ends) || (ends !== null && ends.getTime() > Date.now()));
    const grid = h('div', { id: 'gGrid', class: 'g-grid' });
    let evtLeft = null;
    let liveDot = null;
    if (evOn) {
      evtLeft = ends ? h('b', { id: 'evtLeft' }) : null;
      grid.append(bg(h('div', { class: 'tile t-event' },
        h('span', { class: 'live' }, liveDot = h('i', { class: 'live-dot' }), 'LIVE'),
        h('h3', { dir: 'auto', text: T(ev.title) }),
        h('div', { class: 'evt-line' }, ends ? ['Ends in ', evtLeft, ' · '] : null, T(ev.text) ? iso(ev.text) : null)), ev.image, g));
    }
    grid.append(h('div', { id: 'tStatus', class: 'tile', hidden: true }), h('div', { id: 'tPatch', class: 'tile', hidden: true }));

    const overview = h('div', { class: 'g-pane on', 'data-p': 'overview' }, grid,
      gnews.length ? [secHead([C(g.name), ' news']), h('div', { class: 'news-grid' }, gnews.slice(0, 3).map(ncard))] : null);
    const notesPane = h('div', { class: 'g-pane', 'data-p': 'notes' },
      h('div', { class: 'notes' }, h('div', { id: 'notesList', class: 'notes-list' }),
        h('div', { id: 'notesBody', class: 'notes-body', text: 'Loading patch notes…' })));
    const newsPane = h('div', { class: 'g-pane', 'data-p': 'gnews' }, h('div', { class: 'news-grid' }, gnews.map(ncard)));

    put($('vGame'), hero, tabs, h('div', { class: 'g-panes' }, overview, notesPane, newsPane));
    // The pan repaints the whole hero, the band's strip with it: it steps
    // in the band's frames.
    pan(heroImg, sweep(band));
    if (liveDot) blink(liveDot, 1400);
    GP = { g, wm, play, playLbl, playIco: null, verSel, bar, title: gsTitle, right: gsRight, sub: gsSub, pct: gsPct, tools: { repair: mRepair, folder: mFolder, uninstall: mUninst } };
    fitWordmark();

    if (evtLeft) {
      const tick = () => {
        const s = Math.max(0, Math.floor((ends.getTime() - Date.now()) / 1000));
        evtLeft.textContent = Math.floor(s / 86400) + 'd ' + (Math.floor(s / 3600) % 24) + 'h ' + pad2(Math.floor(s / 60) % 60) + 'm';
      };
      tick();
      evtTimer = setInterval(tick, 30000);
    }
    loadNotes(g, gen);
    loadStatus(g);
    paintBar(g);
  }

  // The game page's wordmark: as large as 64px allows with every word on one
  // line and at most two lines; words still too long break between letters.
  const WM_MAX = 64;
  const WM_MIN = 20;
  function fitWordmark() {
    const el = GP && GP.wm;
    let size = fitWords(el, WM_MAX, WM_MIN);
    if (size === null) return;
    const lines = () => el.firstElementChild.scrollHeight / size;
    for (;;) {
      el.style.setProperty('font-size', size + 'px');
      if (size <= WM_MIN || lines() < 2.5) break;
      size = Math.max(WM_MIN, size - 4);
    }
  }
  // Sizes a box's text down from `max` until its widest word fits the box's
  // width, but not below `min`: only a word too wide even then breaks between
  // letters (the box's overflow-wrap). Returns the size, or null while the box
  // is not laid out.
  function fitWords(el, max, min) {
    if (!el || !el.isConnected || !el.clientWidth) return null;
    const cs = getComputedStyle(el);
    const room = el.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
    const widest = () => {
      el.classList.add('measure');
      const w = Math.max(0, ...wordRanges(el).map((r) => r.getBoundingClientRect().width));
      el.classList.remove('measure');
      return w;
    };
    el.style.setProperty('font-size', max + 'px');
    const w = widest();
    let size = w > room ? Math.max(min, Math.floor((max * room) / w)) : max;
    el.style.setProperty('font-size', size + 'px');
    // Glyph widths do not scale exactly with the size: step down until it fits.
    while (size > min && widest() > room) {
      size -= 1;
      el.style.setProperty('font-size', size + 'px');
    }
    return size;
  }
  // Names on the cover cards, refitted whenever their box changes size (also
  // when the home view is first shown) and when fonts arrive.
  const CARD_WM = [22, 12];
  // A face not loaded yet is measured by its fallback's widths: fit again once it is in.
  const fitCard = (el) => {
    if (fitWords(el, ...CARD_WM) === null || !document.fonts) return;
    const wm = el.querySelector('.wm');
    const font = CARD_WM[0] + 'px ' + getComputedStyle(wm).fontFamily;
    if (!document.fonts.check(font, wm.textContent)) {
      document.fonts.load(font, wm.textContent).then(() => fitWords(el, ...CARD_WM), () => {});
    }
  };
  // The cover's size does not follow the name's, so refitting cannot loop.
  const cardFit = typeof ResizeObserver === 'function'
    ? new ResizeObserver((es) => es.forEach((e) => fitCard(e.target.querySelector('.cover-wm')))) : null;
  function fitCards() {
    for (const el of document.querySelectorAll('.cover-wm')) fitCard(el);
  }

  // The words of an element's text as ranges; a word may run across elements
  // (the two parts of a wordmark are one word when nothing separates them).
  function wordRanges(el) {
    const out = [];
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    let open = null;
    let last = null;
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      for (let i = 0; i < n.data.length; i++) {
        const space = /\s/.test(n.data[i]);
        if (!space && !open) {
          open = document.createRange();
          open.setStart(n, i);
        } else if (space && open) {
          open.setEnd(n, i);
          out.push(open);
          open = null;
        }
      }
      last = n;
    }
    if (open) {
      open.setEnd(last, last.data.length);
      out.push(open);
    }
    return out;
  }
  // The wordmark face arriving later changes the sizes (a game's own font refits when added).
  if (document.fonts) document.fonts.addEventListener('loadingdone', () => { fitWordmark(); fitCards(); fitSlides(); });

  function gTab(p) {
    const spot = focusSpot();
    for (const b of document.querySelectorAll('#gTabs [data-p]')) b.classList.toggle('on', b.dataset.p === p);
    for (const el of document.querySelectorAll('#vGame .g-pane')) el.classList.toggle('on', el.dataset.p === p);
    keepFocus(spot, () => document.querySelector('#gTabs [data-p].on'));
  }

  function fixGrid() {
    const grid = $('gGrid');
    if (!grid) return;
    const n = [...grid.children].filter((t) => !t.hidden).length;
    grid.style.setProperty('grid-template-columns', 'repeat(' + Math.max(1, n) + ', minmax(0, 1fr))');
  }

  function chooseChannel(g, ch) {
    closePops();
    const old = isObj(SET().channels) ? SET().channels : {};
    const chs = Object.create(null);
    for (const k of Object.keys(old)) chs[k] = old[k];
    chs[g.id] = T(ch.id);
    if (INFO) INFO.settings.channels = chs;
    saveSettings({ channels: chs });
    renderGame(gameById(g.id) || g);
    paintAll();
    maybeAutoUpdate();
  }

  const stillShown = (g, gen) => current === g.id && gen === gpGen;

  // A job that brought another version makes the cached notes old: they are
  // fetched again, at once when the game's page shows.
  function notesAfterJob(id, version) {
    const l = local(id);
    if (!l || !T(l.version) || !version || T(l.version) === version || !NOTES.has(id)) return;
    NOTES_STALE.add(id);
    const g = gameById(id);
    if (g && GP && GP.g.id === id && current === id) loadNotes(g, gpGen);
  }

  async function loadNotes(g, gen) {
    fixGrid();
    const url = T(g.notes);
    if (!url) return;
    if (NOTES.get(g.id) == null || NOTES_STALE.has(g.id)) {
      let d = null;
      try { d = await invoke('fetch_json', { url }); } catch { d = null; recheckLink(); }
      // Notes that fail to come again are kept until a later try brings new ones.
      if (d != null || !NOTES_STALE.has(g.id)) {
        NOTES.set(g.id, d === undefined ? null : d);
        NOTES_STALE.delete(g.id);
      }
    }
    if (!stillShown(g, gen)) return;
    const doc = NOTES.get(g.id);
    if (!Array.isArray(doc) || !doc.length) {
      // Notes that could not be fetched are not the same as none written yet.
      $('notesBody').textContent = doc == null && OFFLINE ? 'Patch notes need the Morvanta server. They load when the link is back.'
        : 'No patch notes yet.';
      return;
    }
    const entries = doc.map((e) => (isObj(e) ? e : {}));
    const head = (e) => [h('bdi', { class: 'ver', text: 'v' + T(e.version) }), T(e.title) ? [' · ', iso(e.title)] : null];
    const first = entries[0];
    const sec0 = isObj(arr(first.sections)[0]) ? arr(first.sections)[0] : null;
    const toNotes = h('button', { type: 'button', id: 'toNotes', class: 'link', text: 'Patch notes' });
    toNotes.addEventListener('click', () => gTab('notes'));
    const tile = $('tPatch');
    put(tile, 
      h('div', { class: 'tile-head' }, h('span', { text: 'Latest update' }), toNotes),
      h('div', { class: 'tile-big' }, head(first)),
      h('ul', { class: 'bul' }, sec0 ? arr(sec0.items).slice(0, 4).map((it) => h('li', { dir: 'auto', text: T(it) })) : null));
    tile.hidden = false;
    fixGrid();
    const list = $('notesList');
    const body = $('notesBody');
    const show = (i) => {
      list.querySelectorAll('button').forEach((b, k) => b.classList.toggle('on', k === i));
      const e = entries[i];
      put(body, h('h2', null, head(e)), h('div', { class: 'notes-date', text: fmtLong(e.date) }),
        ...arr(e.sections).filter(isObj).map((s) => [h('h3', { dir: 'auto', text: T(s.name) }),
          h('ul', { class: 'bul' }, arr(s.items).map((it) => h('li', { dir: 'auto', text: T(it) })))]).flat());
    };
    put(list, ...entries.map((e, i) => {
      const b = h('button', { type: 'button', 'data-i': i }, h('b', null, head(e)), h('span', { text: fmtLong(e.date) }));
      b.addEventListener('click', () => show(i));
      return b;
    }));
    show(0);
  }

  async function loadStatus(g) {
    const url = T(g.status);
    if (!url || OFFLINE) return;
    const gen = gpGen;
    let d = null;
    try { d = await invoke('fetch_json', { url }); } catch { d = null; recheckLink(); }
    STATUS.set(g.id, d === undefined ? null : d);
    const tile = $('tStatus');
    if (!stillShown(g, gen) || !tile) return;
    if (!isObj(d)) {
      tile.hidden = true;
      fixGrid();
      return;
    }
    const on = d.online === true;
    const figs = [];
    if (T(d.region)) figs.push(h('div', { class: 'fig' }, h('small', { text: 'Region' }), h('b', { dir: 'auto', text: T(d.region) })));
    if (typeof d.players === 'number' && Number.isFinite(d.players)) {
      figs.push(h('div', { class: 'fig' }, h('small', { text: 'Players online' }), h('b', { text: d.players.toLocaleString('en-US') })));
    }
    put(tile, 
      h('div', { class: 'tile-head' }, h('span', { text: 'Server status' }),
        h('span', { class: 'pill' + (on ? '' : ' off') }, h('i'), on ? 'Online' : 'Offline')),
      figs.length ? h('div', { class: 'figs' }, figs) : null,
      T(d.message) ? h('p', { class: 'tile-msg', dir: 'auto', text: T(d.message) }) : null);
    tile.hidden = false;
    fixGrid();
  }

  // ----------------------------------------------------------------- settings
  function saveSettings(patch) {
    return invoke('save_settings', { patch }).catch(fail);
  }
  function limStep(v) {
    const x = typeof v === 'number' && !Number.isNaN(v) ? v : 0;
    let best = 0;
    for (let i = 1; i < LIM.length; i++) if (Math.abs(LIM[i] - x) < Math.abs(LIM[best] - x)) best = i;
    return best;
  }
  let limPos = 0;

  function openModal(id, pane) {
    if (id !== 'settings') return;
    const m = $('settings');
    m.hidden = false;
    if (pane) showPane(pane);
    fillSettings();
    syncLayers();
  }
  function showPane(p) {
    for (const el of m$('[data-pane]')) el.classList.toggle('active', el.getAttribute('data-pane') === p);
  }
  const m$ = (sel) => $('settings').querySelectorAll(sel);

  function fillSettings() {
    const set = SET();
    for (const el of m$('[data-set]')) {
      const k = el.getAttribute('data-set');
      if (el.type === 'checkbox') el.checked = !!set[k];
      else el.value = T(set[k]);
    }
    $('setRoot').textContent = T(set.install_root);
    limPos = limStep(set.limit_mbps);
    $('limit').value = String(limPos);
    $('limitLbl').textContent = limLbl(LIM[limPos]);
    $('abVer').textContent = 'Version ' + (INFO ? INFO.version : '');
    $('abServer').textContent = INFO ? INFO.server : '';
    paintNet();
    renderGamesPane();
  }

  // Settings › Games keeps one block per installed game and updates it in
  // place: a launch-arguments field that has the focus or an unsaved edit is
  // never replaced (removing it would lose the text without a change event).
  const SG = new Map(); // game id → { block, name, path, args, shown, tools }
  const SG_HEAD = h('h2', { text: 'Games' });
  const SG_NONE = h('div', { class: 'empty-note', text: 'No games installed yet.' });
  function gamesBlock(id) {
    let b = SG.get(id);
    if (b) return b;
    const args = h('input', { type: 'text', class: 'input', spellcheck: 'false', placeholder: 'None' });
    const btn = (text, cls, fn) => h('button', { type: 'button', class: 'btn sm ' + cls, text, on: { click: fn } });
    b = {
      name: h('h3', { class: 'set-game', dir: 'auto' }),
      path: h('small', { class: 'path' }),
      args,
      shown: null, // the arguments the field last took from the page's record, or committed
      tools: {
        folder: btn('Show in folder', 'soft', () => clickAct(id, 'folder')),
        repair: btn('Scan and repair', 'soft', () => clickAct(id, 'repair', () => closeModals(false))),
        uninstall: btn('Uninstall', 'danger', () => clickAct(id, 'uninstall', () => closeModals(false))),
      },
    };
    args.addEventListener('change', () => {
      b.shown = args.value;
      const l = local(id);
      if (l) l.args = args.value;
      invoke('set_game_args', { id, args: args.value }).catch(() => {});
    });
    const row = (title, help, control) => h('div', { class: 'set-row' }, h('span', { class: 'set-txt' }, h('b', { text: title }), help), control);
    b.block = h('div', { class: 'set-gblock', 'data-sg': id }, b.name,
      row('Install location', b.path, b.tools.folder),
      row('Launch arguments', h('small', { text: 'Extra command-line options.' }), args),
      row('Repair', h('small', { text: 'Check every file and fix what is broken.' }), b.tools.repair),
      row('Uninstall', h('small', { text: 'Remove the game files from this computer.' }), b.tools.uninstall));
    SG.set(id, b);
    return b;
  }
  function renderGamesPane() {
    const want = [SG_HEAD];
    for (const g of games()) {
      const l = local(g.id);
      if (!l || !T(l.path)) continue;
      const b = gamesBlock(g.id);
      setText(b.name, T(g.name));
      setText(b.path, T(l.path));
      const editing = b.args === document.activeElement || (b.shown !== null && b.args.value !== b.shown);
      if (!editing) b.args.value = b.shown = T(l.args);
      paintTools(g, b.tools);
      want.push(b.block);
    }
    if (want.length === 1) want.push(SG_NONE);
    for (const [id, b] of SG) if (!want.includes(b.block)) SG.delete(id);
    // Blocks that stay are neither removed nor moved while their order holds.
    const pane = $('setGames');
    for (const el of [...pane.children]) if (!want.includes(el)) el.remove();
    want.forEach((el, i) => { if (pane.children[i] !== el) pane.insertBefore(el, pane.children[i] || null); });
  }

  // -------------------------------------------------------------- notifications
  function notices() {
    const list = CAT ? CAT.notices.map((n) => ({ id: T(n.id), title: C(n.title), body: C(n.body), date: T(n.date), go: T(n.go) })) : [];
    for (const g of games()) {
      if (gstate(g) !== 'update') continue;
      const v = T(chan(g).version);
      list.unshift({ id: 'upd-' + g.id + '-' + v, title: [C(g.name), ' v' + v + ' is ready to download'], body: 'Open the game page to update.', date: '', go: g.id });
    }
    return list;
  }
  let bellSig = null;
  function paintBell() {
    const list = notices();
    const read = new Set(arr(SET().read_notices).map(T));
    const rows = list.map((n) => ({ n, unread: !read.has(n.id), age: n.date ? ago(n.date) : '' }));
    const unread = rows.filter((r) => r.unread).length;
    const badge = $('bellBadge');
    setText(badge, String(unread));
    badge.hidden = unread === 0;
    $('bellClear').hidden = unread === 0;
    const sig = JSON.stringify([OFFLINE || !CAT, rows.map((r) => [r.n.id, r.n.title, r.n.body, r.n.go, r.unread, r.age])]);
    if (sig === bellSig) return;
    bellSig = sig;
    put($('bellBody'), ...(rows.length ? rows.map(({ n, unread: u, age }) => h('div', { class: 'nt-row' + (u ? ' unread' : ''), 'data-go': n.go || null, tabindex: n.go ? 0 : null, role: n.go ? 'link' : null },
      h('i', { class: 'nt-dot' }),
      h('div', { class: 'nt-main' }, h('b', null, lineNodes(n.title)), h('div', null, lineNodes(n.body))),
      age ? h('span', { class: 'nt-age', text: age }) : null))
      // Without the server's catalog there may well be notices the page cannot know of.
      : [h('div', { class: 'pop-empty', text: OFFLINE || !CAT ? 'Notifications need the Morvanta server. They show when the link is back.'
        : 'No notifications.' })]));
  }

  // ------------------------------------------------------------ launcher update
  function lock(title, text, opts = {}) {
    LOCKED = true;
    APP.classList.add('locked');
    closePops();
    closeModals(true);
    $('lockTitle').textContent = title;
    say($('lockText'), text, title);
    $('lockProg').hidden = !opts.progress;
    $('lockRetry').hidden = !opts.retry;
    syncLayers();
  }

  // One launcher update at a time: a check while one is in flight (from its
  // question to the end of the update it started) returns at once.
  let selfRun = null;
  function selfCheck(manual) {
    if (selfRun) return Promise.resolve();
    selfRun = selfCheckRun(manual).finally(() => { selfRun = null; });
    return selfRun;
  }
  async function selfCheckRun(manual) {
    if (selfBusy) return;
    let r;
    try {
      r = await invoke('self_update_check');
    } catch (e) {
      if (manual) fail(e);
      return;
    }
    r = isObj(r) ? r : {};
    if (!r.available) {
      if (manual && !LOCKED) toast('You have the latest launcher (v' + T(r.current) + ')');
      return;
    }
    selfBusy = true;
    try {
      lock('Launcher update required', 'v' + T(r.current) + ' → v' + T(r.version) + '. Downloading the new launcher…', { progress: true });
      await invoke('self_update_download');
      lock('Installing launcher v' + T(r.version), 'The launcher restarts in a moment.', { progress: true });
      for (const [id, s] of S) if (s.job) invoke('pause', { id }).catch(() => {});
      for (let i = 0; i < 50; i++) {
        const inf = await invoke('get_info');
        if (!isObj(inf) || !arr(inf.jobs).length) break;
        await sleep(200);
      }
      await invoke('self_update_apply');
    } catch (e) {
      lock('Launcher update failed', errText(e), { retry: true });
    } finally {
      selfBusy = false;
    }
  }

  // ------------------------------------------------------------------ preview
  function mockInvoke(cmd, args) {
    const clone = (v) => Promise.resolve(JSON.parse(JSON.stringify(v)));
    if (cmd === 'get_info') return clone(PREVIEW.info);
    if (cmd === 'get_catalog') return clone({ catalog: PREVIEW.catalog, offline: false });
    if (cmd === 'fetch_json') return clone(args.url === '/status' ? PREVIEW.status : PREVIEW.notes);
    if (cmd === 'self_update_check') return clone({ available: false, current: '0.3.5', version: '0.3.5', notes: '', mandatory: false, size: 0 });
    return Promise.reject('preview only');
  }
  const PREVIEW = (() => {
    const iso = (ms) => new Date(ms).toISOString();
    const hr = 3600 * 1000;
    return {
      info: {
        version: '0.3.5',
        server: '',
        settings: {
          install_root: '/home/player/Morvanta Games', limit_mbps: 0, auto_update: true, pause_while_playing: true,
          on_launch: 'minimise', autostart: false, reduce_motion: false, read_notices: [], channels: {}, games: {},
        },
        games: {
          dunehollow: { path: '/home/player/Morvanta Games/DuneHollow', channel: 'live', version: '0.9.14', exists: true, args: '', size: 1533000000 },
        },
        running: [],
        jobs: [],
      },
      catalog: {
        games: [{
          id: 'dunehollow', name: 'DuneHollow', folder: 'DuneHollow', genre: 'Survival RPG', stage: 'Closed test',
          blurb: 'Scavenge the buried cities of a drowned desert, build a caravan and outlast the storms with your crew.',
          wordmark: ['Dune', 'Hollow'], font: 'assets/fonts/Halcyone-Regular-latin.woff2', accent: '#85bdff',
          icon: 'assets/logo.png', cover: 'assets/dh-cover.jpg', hero: 'assets/hero.jpg',
          notes: '/notes', status: '/status', default_channel: 'live',
          channels: [
            { id: 'live', name: 'Closed test', version: '0.9.15', manifest: '', size: 1561000000 },
            { id: 'ptr', name: 'Public test (PTR)', version: '0.9.16-ptr2', manifest: '', size: 1602000000 },
          ],
          event: { title: 'Sandstorm Raid', text: 'Double salvage from every raid while the storm lasts.', image: 'assets/dh-raid.jpg', ends: iso(LOADED_AT + 2.6 * 24 * hr) },
        }],
        coming_soon: [{ name: 'Next Morvanta game', text: 'In development' }],
        slides: [
          { image: 'assets/hero.jpg', eyebrow: 'Closed test · Now open', title: 'DuneHollow', text: 'The desert remembers. Join the closed test and dig out what the storms buried.', cta: 'Play now', game: 'dunehollow' },
          { image: 'assets/dh-raid.jpg', eyebrow: 'Live event', title: 'Sandstorm Raid', text: 'Double salvage from every raid until the storm passes.', cta: 'Join the raid', game: 'dunehollow' },
        ],
        news: [
          { game: 'dunehollow', tag: 'Update', date: '2026-11-24', title: 'Patch 0.9.15: Sandstorm', body: 'Storm fronts, new caravan parts and a long list of fixes.', image: 'assets/news1.jpg' },
          { game: 'dunehollow', tag: 'Event', date: '2026-11-20', title: 'The Sandstorm Raid begins', body: 'Ride out with your crew: salvage counts double.', image: 'assets/news2.jpg' },
          { game: 'morvanta', tag: 'Studio', date: '2026-11-12', title: 'Hello from Morvanta', body: 'A small studio, a new launcher and no accounts needed.', image: 'assets/news3.jpg' },
        ],
        notices: [
          { id: 'welcome-closed-test', date: iso(LOADED_AT - 5 * hr), title: 'Welcome to the closed test', body: 'Thanks for testing DuneHollow. Report bugs on our forum.', go: 'dunehollow' },
        ],
      },
      status: { online: true, players: 1284, region: 'EU Central' },
      notes: [{
        version: '0.9.15', date: '2026-11-24', title: 'Sandstorm',
        sections: [
          { name: 'New', items: ['Storm fronts roll across the open desert', 'Caravan armour plates', 'Sandstorm Raid event', 'Crew voice lines'] },
          { name: 'Fixes', items: ['Fixed sinking into dunes after a fast travel', 'Fixed a crash when opening the map at night'] },
        ],
      }],
    };
  })();

  // ------------------------------------------------------------ keyboard focus
  // The keyboard reaches what the player sees. A dialog (Settings, the
  // question, the launcher-update lock) makes the page under it inert while
  // it is up, takes the focus when it opens and gives it back to what opened
  // it when it closes; Tab goes round the page or the dialog instead of out
  // of the window; a focused control that goes out of sight (its slide, view,
  // tab or menu hidden, or rebuilt) hands the focus on to what took its place.
  const FOCUSABLE = 'a[href], button, input, select, textarea, [tabindex]';
  const seen = (el) => !!el && el.isConnected && !el.closest('[inert]') &&
    (el.checkVisibility ? el.checkVisibility({ visibilityProperty: true }) : el.getClientRects().length > 0 && getComputedStyle(el).visibility === 'visible');
  const tabStop = (el) => el.tabIndex >= 0 && !el.disabled && seen(el);
  const tabStops = (scope) => [...scope.querySelectorAll(FOCUSABLE)].filter(tabStop);
  const focused = () => {
    const a = document.activeElement;
    return a && a !== document.body && a !== document.documentElement ? a : null;
  };
  // A container that holds the focus in its place without being a Tab stop.
  const holdAt = (el) => { if (el) el.focus({ preventScroll: true }); };
  const activeView = () => document.querySelector('#content > .view.active');
  // The control that stands for a menu entry once the menu is closed.
  const MENU_OWNER = new WeakMap();
  const ownerOf = (el) => {
    const m = el && el.closest('.menu, .pop');
    return (m && MENU_OWNER.get(m)) || el;
  };

  // Where the focus is, told apart from a rebuild: the element and its path of
  // child positions from the nearest ancestor with an id.
  function focusSpot() {
    const el = focused();
    if (!el) return null;
    const path = [];
    let n = el;
    while (!n.id && n.parentElement) {
      path.unshift([...n.parentElement.children].indexOf(n));
      n = n.parentElement;
    }
    return { el, root: n.id, path };
  }
  // After a change: a focused control still seen keeps the focus; one that
  // was rebuilt hands it to its new self; else `fallback` (a function) takes it.
  function keepFocus(spot, fallback) {
    if (!spot || focused() && focused() !== spot.el || tabStop(spot.el)) return;
    let el = spot.root ? $(spot.root) : null;
    for (const i of spot.path) el = el && el.children[i];
    if (el && el !== spot.el && tabStop(el)) el.focus();
    else if (fallback) {
      const f = fallback();
      if (f && f.tabIndex < 0) holdAt(f);
      else if (f) f.focus();
    }
  }

  // The carousel: a slide not shown takes no focus, and the focus on the
  // button of the slide that moves on goes to the one now shown.
  function slideFocus(root, i) {
    const slides = root.querySelectorAll('.slide');
    const a = focused();
    const had = !!a && [...slides].some((s, k) => k !== i && s.contains(a));
    slides.forEach((s, k) => { s.inert = k !== i; });
    if (!had) return;
    const next = slides[i] && slides[i].querySelector('.btn');
    (next || root.querySelectorAll('.ft-dot')[i] || root).focus({ preventScroll: true });
  }

  // Open layers, lowest first, each with the control that opened it.
  const LAYERS = [];
  const INERT = new Set();
  function openLayers() {
    if (LOCKED) return [$('lock')];
    return [$('settings'), $('confirm')].filter((m) => !m.hidden);
  }
  function layerEntry(el) {
    if (el.id === 'settings') return el.querySelector('.set-nav button.active');
    if (el.id === 'confirm') return $('cfNo');
    return tabStop($('lockRetry')) ? $('lockRetry') : el.querySelector('.lock-card');
  }
  // Whether the focus is where the top layer lets it be (the lock leaves the
  // window buttons of the title bar usable).
  const inLayer = (top, el) => !!el && (top.contains(el) || (top.id === 'lock' && $('titlebar').contains(el)));
  // Called whenever a dialog opens or closes, or the lock changes its face.
  function syncLayers() {
    const want = openLayers();
    let back = null;
    let closed = false;
    while (LAYERS.length && !want.includes(LAYERS[LAYERS.length - 1].el)) {
      back = LAYERS.pop().back;
      closed = true;
    }
    // A layer under a closed one that stays open keeps its place in the stack.
    for (let k = LAYERS.length - 1; k >= 0; k--) if (!want.includes(LAYERS[k].el)) { LAYERS.splice(k, 1); closed = true; }
    let opened = false;
    for (const el of want) {
      if (LAYERS.some((l) => l.el === el)) continue;
      LAYERS.push({ el, back: back || ownerOf(focused()) });
      opened = true;
    }
    const top = want[want.length - 1] || null;
    for (const el of INERT) el.inert = false;
    INERT.clear();
    if (top) {
      for (const el of APP.children) {
        if (el === top || el.id === 'toasts' || (top.id === 'lock' && el.id === 'titlebar')) continue;
        el.inert = true;
        INERT.add(el);
      }
      const a = focused();
      const entry = layerEntry(top);
      if (!opened && inLayer(top, a) && (tabStop(a) || a === entry)) return;
      if (entry.tabIndex < 0) holdAt(entry);
      else entry.focus();
    } else if (closed) {
      if (back && tabStop(back)) back.focus();
      else if (!tabStop(focused())) holdAt(activeView());
    }
  }

  // Tab steps through what is seen in the top layer and comes round at its
  // ends; from a container holding the place it goes on to the next stop.
  function tabKey(e) {
    const top = openLayers().pop();
    const scope = top && top.id !== 'lock' ? top : APP;
    const stops = tabStops(scope);
    if (!stops.length) { e.preventDefault(); return; }
    const a = focused();
    const back = e.shiftKey;
    let to;
    const i = stops.indexOf(a);
    if (i >= 0) {
      const j = i + (back ? -1 : 1);
      if (j >= 0 && j < stops.length) return; // the engine's own step
      to = stops[(j + stops.length) % stops.length];
    } else if (a && scope.contains(a)) {
      const after = (s) => a.compareDocumentPosition(s) & Node.DOCUMENT_POSITION_FOLLOWING;
      to = back ? stops.filter((s) => !after(s) && !s.contains(a)).pop() || stops[stops.length - 1] : stops.find(after) || stops[0];
    } else if (top || a) {
      to = back ? stops[stops.length - 1] : stops[0];
    } else {
      // Nothing focused: the engine goes on from where the player last
      // pointed; should that step leave the page, the page's first stop takes it.
      setTimeout(() => { if (!focused()) (back ? stops[stops.length - 1] : stops[0]).focus(); }, 0);
      return;
    }
    e.preventDefault();
    to.focus();
  }
  // What acts on a click and is no control of its own (a game card, a news
  // card, a notification) is a Tab stop that Enter clicks.
  const reachable = (el) => { el.tabIndex = 0; el.setAttribute('role', 'link'); return el; };
  const CLICKS = '[data-go], [data-url], [data-act], [data-open]';
  function enterKey(e) {
    const t = e.target instanceof Element ? e.target : null;
    if (!t || e.repeat || t.matches('a[href], button, input, select, textarea') || !t.matches(CLICKS)) return;
    e.preventDefault();
    t.click();
  }
  function wireFocus() {
    document.addEventListener('keydown', (e) => {
      // WebKitGTK names Shift+Tab (the key ISO_Left_Tab) "Unidentified"; its code is Tab.
      if ((e.key === 'Tab' || e.code === 'Tab') && !e.altKey && !e.ctrlKey && !e.metaKey) tabKey(e);
      else if (e.key === 'Enter' && !e.altKey && !e.ctrlKey && !e.metaKey && !e.shiftKey) enterKey(e);
    });
  }

  // ------------------------------------------------------------ page wiring
  function wire() {
    wireFocus();
    document.addEventListener('click', (e) => {
      const t = e.target instanceof Element ? e.target : null;
      if (!t) return;
      const o = t.closest('[data-open]');
      if (o) {
        e.preventDefault();
        closePops();
        openModal(o.getAttribute('data-open'), o.getAttribute('data-pane'));
      }
      const gEl = t.closest('[data-go]');
      if (gEl) go(gEl.getAttribute('data-go'));
      const u = t.closest('[data-url]');
      if (u) invoke('open_url', { url: u.getAttribute('data-url') }).catch(fail);
      const a = t.closest('[data-act]');
      if (a && !a.disabled) clickAct(a.getAttribute('data-act'));
    });
    document.addEventListener('mousedown', (e) => {
      const t = e.target instanceof Element ? e.target : null;
      if (!t || !t.closest('.pop, .menu, .tool, #gear, #verSel, .sel-wrap')) closePops();
    });
    document.addEventListener('keydown', (e) => {
      if (e.key !== 'Escape') return;
      closePops();
      closeModals(false);
    });
    $('settings').addEventListener('mousedown', (e) => {
      if (e.target !== $('settings')) return;
      e.preventDefault(); // the focus goes back to what opened it, not to the page under the press
      closeModals(false);
    });
    $('settings').querySelector('[data-close]').addEventListener('click', () => closeModals(false));
    $('settings').querySelector('.set-nav').addEventListener('click', (e) => {
      const b = e.target.closest('[data-pane]');
      if (b) showPane(b.getAttribute('data-pane'));
    });
    for (const el of m$('select')) ownSelect(el);
    for (const el of m$('[data-set]')) {
      el.addEventListener('change', () => {
        const k = el.getAttribute('data-set');
        const v = el.type === 'checkbox' ? el.checked : el.value;
        if (INFO) INFO.settings[k] = v;
        if (k === 'reduce_motion') APP.classList.toggle('reduce-motion', v);
        saveSettings({ [k]: v });
      });
    }
    const lim = $('limit');
    lim.addEventListener('input', () => { $('limitLbl').textContent = limLbl(LIM[+lim.value]); });
    lim.addEventListener('change', () => {
      const pos = +lim.value;
      if (pos === limPos) return;
      limPos = pos;
      if (INFO) INFO.settings.limit_mbps = LIM[pos];
      saveSettings({ limit_mbps: LIM[pos] });
    });
    $('btnRoot').addEventListener('click', async () => {
      let path;
      try {
        path = await invoke('pick_folder', { start: T(SET().install_root) });
      } catch (e) {
        fail(e);
        return;
      }
      if (typeof path !== 'string' || !path) return;
      // The dialog may well complete to the folder already set: nothing changed.
      const bare = (p) => p.replace(/(?<=.)\/+$/, '');
      if (bare(path) === bare(T(SET().install_root))) return;
      if (INFO) INFO.settings.install_root = path;
      $('setRoot').textContent = path;
      saveSettings({ install_root: path });
      toast('New games install there. Installed games stay where they are.', 'info');
      if (GP && current === GP.g.id) paintBar(GP.g);
    });
    $('btnSelfCheck').addEventListener('click', () => selfCheck(true));
    $('lockRetry').addEventListener('click', () => selfCheck(true));
    $('bootRetry').addEventListener('click', () => boot());
    for (const b of document.querySelectorAll('#topNav [data-view]')) b.addEventListener('click', () => go(b.dataset.view));
    menuBtn($('btnDownloads'), $('popDownloads'));
    menuBtn($('btnBell'), $('popBell'));
    $('bellClear').addEventListener('click', () => {
      const ids = notices().map((n) => n.id);
      if (INFO) INFO.settings.read_notices = ids;
      saveSettings({ read_notices: ids });
      paintBell();
    });
    $('btnMin').addEventListener('click', () => winAction('minimise'));
    $('btnClose').addEventListener('click', () => { invoke('hide_to_tray').catch(() => winAction('hide')); });
  }

  function drawTicks() {
    const g = $('hudTicks');
    const NS = 'http://www.w3.org/2000/svg';
    const line = (x1, y1, x2, y2) => {
      const l = document.createElementNS(NS, 'line');
      l.setAttribute('x1', x1); l.setAttribute('y1', y1); l.setAttribute('x2', x2); l.setAttribute('y2', y2);
      g.append(l);
    };
    for (let x = 30; x < 470; x += 16) line(x, 759, x, 759 - (x % 80 === 14 ? 7 : 4));
    for (let x = 810; x < 1120; x += 16) line(x, 759, x, 759 - (x % 80 === 10 ? 7 : 4));
    for (let y = 120; y < 640; y += 16) line(1279, y, 1279 - (y % 80 === 40 ? 7 : 4), y);
  }
  // The time changes in its text node: a new node each second would lay out
  // the title bar again.
  function clock() {
    const el = $('hudClock'), t = hms(new Date());
    if (!el.firstChild) el.textContent = t;
    else if (el.firstChild.data !== t) el.firstChild.data = t;
  }

  wire();
  drawTicks();
  blink(document.querySelector('#hudLink .dot'), 2400);
  // The clock stands still while the window is hidden or minimised (nobody
  // sees it) and is set at once when it shows again. It ticks as the second
  // turns, or just after, off the beat of a large motion.
  let clockTimer = null;
  const runClock = () => {
    clearTimeout(clockTimer);
    clockTimer = null;
    if (document.hidden) return;
    const wait = offBeat();
    if (wait) { clockTimer = setTimeout(runClock, wait); return; }
    clock();
    clockTimer = setTimeout(runClock, 1000 - Date.now() % 1000);
  };
  document.addEventListener('visibilitychange', runClock);
  runClock();
  setInterval(async () => {
    await selfCheck(false);
    if (LOCKED) return;
    try {
      await loadCatalog();
      renderShell();
      maybeAutoUpdate();
    } catch { /* the previous catalog and offline state stay */ }
  }, 600000);
  setInterval(() => {
    const g = gameById(current);
    if (g) loadStatus(g);
  }, 60000);
  boot();
})();
