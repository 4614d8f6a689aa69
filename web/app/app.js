// The web app: the dashboard page of `camwarn live` with the engine in the
// page as its source instead of the server's stream.  The database comes
// from the phone's storage or an address with its minisign signature, is
// checked against the publisher's key before use, kept in IndexedDB and
// checked again at every start; positions come from the Geolocation API
// and go through the host's rules in the WebAssembly module (the same C++
// as camwarn live's), whose lines the page shows as it shows the server's.
(function (root) {
  'use strict';

  const $ = (id) => document.getElementById(id);
  const STORE = 'database';
  const KEY = 'current';
  // Like the server's status timer, and its idea of a current fix.
  const STATUS_EVERY_MS = 500;
  const CURRENT_FIX_S = 2.0;

  const app = {
    hooks: null,
    engine: null,
    sodium: null,
    record: null,         // the database in use, as stored
    watch: null,          // the geolocation watch
    location: 'waiting',  // 'waiting', 'up', 'denied', 'unavailable'
    lastValidAt: null,    // Date.now() when the last valid fix came
    lastFix: null,        // the last line
    lastWhy: null,        // why the last position was no fix, in words
    soundOn: false,
    wakeLock: null,
    positions: 0,         // positions handed to the engine
    errors: [],           // what the Geolocation API said instead
    log: [],              // every event line, in order (what the page shows)
    spoken: [],           // every warning spoken, in order
    ready: false,
  };

  // --- Storage: one record in IndexedDB --------------------------------

  function openStore() {
    return new Promise((resolve, reject) => {
      const request = indexedDB.open('camwarn', 1);
      request.onupgradeneeded = () => request.result.createObjectStore(STORE);
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
  }

  async function stored(write) {
    const db = await openStore();
    try {
      return await new Promise((resolve, reject) => {
        const tx = db.transaction(STORE, write === undefined ? 'readonly' : 'readwrite');
        const store = tx.objectStore(STORE);
        const request = write === undefined ? store.get(KEY) : write === null ? store.delete(KEY) : store.put(write, KEY);
        tx.oncomplete = () => resolve(request.result);
        tx.onerror = () => reject(tx.error);
      });
    } finally {
      db.close();
    }
  }

  // --- Checking a database ---------------------------------------------

  // Throws Error(reason) unless bytes are a camwarn database signed by the
  // key, with a signing date, not older than `inUse` (the stored record).
  function check(candidate, inUse) {
    let key;
    try {
      key = Minisign.parsePublicKey(candidate.publicKey);
    } catch (e) {
      throw new Error('The public key: ' + e.message);
    }
    const v = Minisign.verify(app.sodium, candidate.bytes, candidate.signature, key);
    if (!v.signedAt) throw new Error('the trusted comment holds no signing date (built: or timestamp:)');
    if (inUse && inUse.signedAt && v.signedAt.getTime() < inUse.signedAt)
      throw new Error(`older than the database in use: signed ${day(v.signedAt)}, the one in use ${day(inUse.signedAt)}`);
    if (!app.engine.open(candidate.bytes)) throw new Error('not a camwarn database (the engine refuses it)');
    if (!app.engine.verify()) throw new Error("its tables do not match the header's checksum");
    // As camwarn prints it: the four characters, or hex:... when one is not printable.
    const bytes = Array.from(app.engine.stamp());
    const stamp = bytes.every((b) => b >= 0x20 && b < 0x7f) ? String.fromCharCode(...bytes)
      : 'hex:' + bytes.map((b) => b.toString(16).padStart(2, '0')).join('');
    const cameras = /(?:^|\s)cameras:(\d+)/.exec(v.trustedComment);
    const carried = carriedAttribution(v.trustedComment);
    return Object.assign({}, candidate, { signedAt: v.signedAt.getTime(), keyId: v.keyId, comment: v.trustedComment,
                                          stamp, cameras: cameras ? Number(cameras[1]) : null,
                                          attribution: carried !== null ? carried : candidate.sidecar || '' });
  }

  // What the database's sources ask to be shown (OpenStreetMap's licence
  // does), as camwarn records it: DB.attribution beside the database, one
  // source a line, which `camwarn build --sign` and `camwarn sign` put at
  // the end of the trusted comment as `attribution:` with the lines joined
  // by "; ".  The comment's is covered by the signature, so it comes first;
  // null when the comment carries none.
  function carriedAttribution(comment) {
    const m = /(?:^|\t)attribution:([^\t]+)/.exec(comment);
    return m ? m[1] : null;
  }

  // DB.attribution's bytes as camwarn reads them: lines of UTF-8 text
  // without control characters, at most 1000 bytes each, empty ones
  // skipped; anything else counts as none ('').
  function attributionText(buffer) {
    let text;
    try {
      text = new TextDecoder('utf-8', { fatal: true }).decode(buffer);
    } catch (e) {
      return '';
    }
    const lines = text.split('\n').filter((l) => l !== '');
    const encoder = new TextEncoder();
    if (lines.some((l) => /[\u0000-\u001f\u007f]/.test(l) || encoder.encode(l).length > 1000)) return '';
    return lines.join('; ');
  }

  function day(t) {
    return new Date(t).toISOString().replace('T', ' ').replace(/:\d\d\.\d+Z$/, ' UTC');
  }

  function describeRecord(r) {
    return `Signed ${day(r.signedAt)} by key ${r.keyId}` + (r.cameras !== null ? `, ${r.cameras} cameras` : '') +
      (r.url ? `, from ${r.url}` : r.name ? `, file ${r.name}` : '');
  }

  function verdict(text, ok) {
    $('verdict').textContent = text;
    $('verdict').className = ok ? 'ok' : 'bad';
  }

  // Puts a checked database in use: the engine has it open already.
  async function use(record) {
    app.record = record;
    await stored(record);
    app.engine.begin();
    showDatabase();
  }

  function showDatabase() {
    const r = app.record;
    $('dbnow').textContent = !r ? 'No database yet.' : 'In use: ' + describeRecord(r) + '. ' +
      (r.attribution ? 'Camera data: ' + r.attribution : "No attribution recorded for this database's data.");
    $('dbbutton').textContent = r ? 'Database ' + new Date(r.signedAt).toISOString().slice(0, 10) : 'Database';
    $('source').textContent = r ? 'camwarn web app \u00b7 database signed ' + day(r.signedAt) + ' \u00b7 stamp ' + r.stamp
      : 'camwarn web app';
    $('drive').hidden = !r;
    // The footer's attribution, beside the date, comes with the status.
    if (app.hooks) app.hooks.onStatus(status());
  }

  async function readFile(input) {
    const f = input.files && input.files[0];
    return f ? { name: f.name, bytes: new Uint8Array(await f.arrayBuffer()), text: await f.text() } : null;
  }

  // The database and its signature from an address; neither is cached by
  // the service worker nor by the browser.
  async function fetchDatabase(url) {
    const get = async (u) => {
      const response = await fetch(u, { cache: 'no-store', credentials: 'omit' });
      if (!response.ok) throw new Error(`${u}: ${response.status} ${response.statusText}`);
      return response;
    };
    const bytes = new Uint8Array(await (await get(url)).arrayBuffer());
    const signature = await (await get(url + '.minisig')).text();
    // DB.attribution beside it, looked for only when the trusted comment
    // carries no attribution (a comment of the signer's own); check()
    // verifies the comment.
    let carried = null;
    try {
      carried = carriedAttribution(Minisign.parseSignature(signature).trustedComment);
    } catch (e) {
      // check() says what is wrong with the signature.
    }
    let sidecar = null;
    if (carried === null) {
      const response = await fetch(url + '.attribution', { cache: 'no-store', credentials: 'omit' }).catch(() => null);
      if (response && response.ok) {
        const buffer = await response.arrayBuffer();
        // Larger than camwarn reads: not an attribution.
        sidecar = buffer.byteLength <= 64 * 1024 ? attributionText(buffer) : '';
      }
    }
    return { bytes, signature, sidecar };
  }

  async function onUse() {
    $('use').disabled = true;
    verdict('Checking\u2026', true);
    try {
      let publicKey = $('pubkey').value.trim();
      const pubFile = await readFile($('pubfile'));
      if (pubFile) publicKey = pubFile.text;
      if (!publicKey && app.record) publicKey = app.record.publicKey;
      const url = $('dburl').value.trim();
      let candidate;
      if (url) {
        const got = await fetchDatabase(url);
        candidate = { bytes: got.bytes, signature: got.signature, sidecar: got.sidecar, publicKey, url, name: null };
      } else {
        const db = await readFile($('dbfile'));
        const sig = await readFile($('sigfile'));
        if (!db) throw new Error('choose the database file, or give its address');
        candidate = { bytes: db.bytes, signature: sig ? sig.text : null, sidecar: null, publicKey, url: null,
                      name: db.name };
      }
      let record;
      try {
        record = check(candidate, app.record);
      } catch (e) {
        // The engine goes back to the database in use.
        if (app.record) app.engine.open(app.record.bytes);
        throw e;
      }
      await use(record);
      verdict('Database accepted: ' + describeRecord(record) + '.', true);
      startDriving();
      $('setup').hidden = true;
    } catch (e) {
      verdict('Refused: ' + e.message, false);
    } finally {
      $('use').disabled = false;
    }
  }

  // A newer database at the address the one in use came from, when online.
  async function lookForNewer() {
    const r = app.record;
    if (!r || !r.url || !navigator.onLine) return;
    try {
      const got = await fetchDatabase(r.url);
      const candidate = Object.assign({}, r, got);
      const v = Minisign.verify(app.sodium, candidate.bytes, candidate.signature, Minisign.parsePublicKey(r.publicKey));
      if (!v.signedAt || v.signedAt.getTime() <= r.signedAt) return;
      const record = check(candidate, r);
      await use(record);
      app.engine.begin();
      verdict('A newer database is in use: ' + describeRecord(record) + '.', true);
    } catch (e) {
      if (app.record) app.engine.open(app.record.bytes);
      console.warn('camwarn: no newer database: ' + e.message);
    }
  }

  // --- Driving -------------------------------------------------------------

  function status() {
    const now = Date.now();
    const age = app.lastValidAt === null ? null : Math.round((now - app.lastValidAt) / 100) / 10;
    const up = app.location === 'up' || app.location === 'waiting';
    let why = null;
    if (!app.record) why = 'Choose the camera database';
    else if (app.location === 'denied') why = 'Location not allowed';
    else if (app.location === 'unavailable') why = 'Location unavailable';
    else if (app.lastWhy && (age === null || age > CURRENT_FIX_S)) why = app.lastWhy;
    return {
      gpsd: app.record && up ? 'up' : 'down',
      down: !app.record ? 'No database' : 'No location',
      why,
      fix: app.lastFix && app.lastFix.valid === 1 ? (app.lastFix.threeD ? '3d' : '2d') : 'none',
      fix_age_s: age,
      fix_current: !!app.record && up && age !== null && age <= CURRENT_FIX_S,
      source: 'geolocation',
      // null: no database, so no line for it.
      attribution: app.record ? app.record.attribution : null,
    };
  }

  function say(words) {
    if (!words) return;
    app.spoken.push(words);
    if (!app.soundOn || !root.speechSynthesis) return;
    // A newer warning cuts an older one short, as camwarn live --say does.
    speechSynthesis.cancel();
    const u = new SpeechSynthesisUtterance(words);
    u.lang = 'en';
    speechSynthesis.speak(u);
  }

  function onPosition(p) {
    if (!app.record) return;
    app.location = 'up';
    const c = p.coords;
    const age = (Date.now() - p.timestamp) / 1000;
    let out;
    try {
      out = app.engine.position({ latitude: c.latitude, longitude: c.longitude, accuracy: c.accuracy,
                                  speed: c.speed, heading: c.heading, timestamp: p.timestamp }, age);
    } catch (e) {
      console.error('camwarn: ' + e.message);
      return;
    }
    ++app.positions;
    for (const line of out.lines) {
      if (line.valid === 1) {
        app.lastValidAt = Date.now();
        app.lastWhy = null;
      } else {
        app.lastWhy = !(c.accuracy <= 50) ? `Position too inaccurate (\u00b1${Math.round(c.accuracy)} m)`
          : `Position ${age.toFixed(1)} s old`;
      }
      line.threeD = c.altitude !== null && c.altitude !== undefined;
      app.lastFix = line;
      if (line.event) {
        app.log.push(line);
        console.info('camwarn event ' + JSON.stringify(line));
      }
      app.hooks.onLine(line, true);
    }
    say(out.words);
    app.hooks.onStatus(status());
  }

  function onPositionError(e) {
    app.errors.push(e.code + ' ' + e.message);
    // A timeout only means no new position yet: the fix ages as it would.
    if (e.code === 3) return;
    app.location = e.code === 1 ? 'denied' : 'unavailable';
    app.hooks.onStatus(status());
  }

  async function keepAwake() {
    if (!navigator.wakeLock || document.visibilityState !== 'visible' || app.wakeLock) return;
    try {
      app.wakeLock = await navigator.wakeLock.request('screen');
      app.wakeLock.addEventListener('release', () => { app.wakeLock = null; });
    } catch (e) {
      console.warn('camwarn: the screen may sleep: ' + e.message);
    }
  }

  function startDriving() {
    if (app.watch !== null || !navigator.geolocation) {
      if (!navigator.geolocation) app.location = 'unavailable';
      return;
    }
    app.watch = navigator.geolocation.watchPosition(onPosition, onPositionError,
                                                    { enableHighAccuracy: true, maximumAge: 0, timeout: 30000 });
    keepAwake();
  }

  // --- Start -----------------------------------------------------------------

  async function start(hooks) {
    app.hooks = hooks;
    hooks.linkState('starting', 'warn');
    hooks.onStatus(status());
    const header = document.querySelector('header');
    const button = document.createElement('button');
    button.id = 'dbbutton';
    button.type = 'button';
    button.textContent = 'Database';
    header.insertBefore(button, $('sound'));
    button.addEventListener('click', () => { $('verdict').textContent = ''; $('setup').hidden = false; });
    $('use').addEventListener('click', onUse);
    $('drive').addEventListener('click', () => { $('setup').hidden = true; });
    $('tap').addEventListener('click', () => {
      app.soundOn = true;
      say('Sound on');
    });
    document.addEventListener('visibilitychange', keepAwake);
    setInterval(() => app.ready && hooks.onStatus(status()), STATUS_EVERY_MS);
    if ('serviceWorker' in navigator) {
      navigator.serviceWorker.register('sw.js').catch((e) => console.warn('camwarn: works online only: ' + e.message));
    }
    try {
      await sodium.ready;
      app.sodium = sodium;
      app.engine = await CamwarnEngine.load(createCamwarnEngine);
      Object.assign(KINDS, app.engine.kinds());
    } catch (e) {
      hooks.linkState('cannot start', 'bad');
      verdict('This browser cannot run the app: ' + e.message, false);
      $('setup').hidden = false;
      return;
    }
    const online = () => hooks.linkState(navigator.onLine ? 'engine in page' : 'offline', 'ok');
    online();
    addEventListener('online', () => { online(); lookForNewer(); });
    addEventListener('offline', online);
    // The stored database is checked again, as if it were new.
    let record = null;
    try {
      record = await stored();
    } catch (e) {
      verdict('The browser\'s storage cannot be read: ' + e.message, false);
    }
    if (record) {
      try {
        app.record = check(record, null);
        app.engine.begin();
      } catch (e) {
        app.record = null;
        verdict('The stored database is refused: ' + e.message, false);
      }
    }
    if (app.record && record) $('pubkey').value = record.publicKey.trim();
    showDatabase();
    app.ready = true;
    hooks.onStatus(status());
    if (app.record) {
      startDriving();
      lookForNewer();
    } else {
      $('setup').hidden = false;
    }
  }

  root.CamwarnApp = { start, state: app };
})(window);
