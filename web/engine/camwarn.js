// camwarn's engine in a page or in node: a thin wrapper over the
// WebAssembly module (camwarn-engine.js and camwarn-engine.wasm).
//
//   const engine = await CamwarnEngine.load(createCamwarnEngine);
//   engine.open(bytes);                  // Uint8Array of a database file
//   const report = engine.update({valid: 1, speed: 50, heading: 90,
//                                 longitude: 254157, latitude: 4884017});
//   const camera = engine.tracked();     // null while no camera is tracked
//   engine.close();
//
// With begin() and position(), the host's rules from the same C++ as
// camwarn live's: positions to fixes, event lines, over-speed, words.
//
// Fixes are the engine's integers (km/h, whole degrees, 1/100000 degree);
// the report is its six bytes (report.bytes) and their fields.  The engine
// is one global instance per module: load one module per engine.
(function (root) {
  'use strict';

  const DB_PATH = '/camwarn.db';

  class Engine {
    constructor(module) {
      this.m = module;
      // One scratch block for every call: 12 fix bytes, 6 report bytes,
      // 16 tracked bytes, 4 stamp bytes and a path.
      this.scratch = module._malloc(128);
      this.fixAt = this.scratch;
      this.reportAt = this.scratch + 16;
      this.trackedAt = this.scratch + 24;
      this.stampAt = this.scratch + 40;
      this.pathAt = this.scratch + 48;
      const path = new TextEncoder().encode(DB_PATH + '\0');
      module.HEAPU8.set(path, this.pathAt);
      this.isOpen = false;
    }

    // Loads the module: createModule is emscripten's factory
    // (createCamwarnEngine); options go to it (locateFile, wasmBinary).
    static async load(createModule, options) {
      return new Engine(await createModule(options || {}));
    }

    // Opens a database from its bytes; true when the engine accepted it.
    // A database already open is closed first.
    open(bytes) {
      this.close();
      this.m.FS.writeFile(DB_PATH, bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes));
      this.isOpen = true;
      return this.m._camwarn_wasm_open(this.pathAt) === 1;
    }

    // True when the database's tables match its checksum.
    verify() {
      return this.m._camwarn_wasm_verify() === 1;
    }

    // The 4 stamp bytes of the last header read.
    stamp() {
      this.m._camwarn_wasm_stamp(this.stampAt);
      return this.m.HEAPU8.slice(this.stampAt, this.stampAt + 4);
    }

    setKinds(lowest, highest) {
      this.m._camwarn_wasm_set_kinds(lowest, highest);
    }

    // One fix ({valid, speed, heading, longitude, latitude}) in, its report
    // out: {bytes, tracking, speedLimit, distance, event}.
    update(fix) {
      const view = new DataView(this.m.HEAPU8.buffer, this.fixAt, 12);
      view.setUint8(0, fix.valid);
      view.setUint8(1, fix.speed);
      view.setUint16(2, fix.heading, true);
      view.setInt32(4, fix.longitude, true);
      view.setInt32(8, fix.latitude, true);
      this.m._camwarn_wasm_update(this.fixAt, this.reportAt);
      const bytes = this.m.HEAPU8.slice(this.reportAt, this.reportAt + 6);
      return {
        bytes,
        tracking: bytes[0],
        speedLimit: bytes[1],
        distance: bytes[2] | (bytes[3] << 8),
        event: bytes[4] | (bytes[5] << 8),
      };
    }

    // The camera the engine tracks after the last update, or null:
    // {index, longitude, latitude, direction, kind, speedLimit}.
    tracked() {
      this.m._camwarn_wasm_tracked(this.trackedAt);
      const view = new DataView(this.m.HEAPU8.buffer, this.trackedAt, 16);
      if (view.getUint8(0) !== 1) return null;
      return {
        index: view.getInt32(4, true),
        longitude: view.getInt32(8, true),
        latitude: view.getInt32(12, true),
        direction: view.getUint8(3),
        kind: view.getUint8(1),
        speedLimit: view.getUint8(2),
      };
    }

    // A new drive through the host rules (the same as camwarn live's):
    // tracking, over-speed and heading start afresh.  tolerance: km/h above
    // the limit before an over-speed (3 by default, as --tolerance); kinds:
    // the engine's filter, lowest and highest.
    begin(options) {
      const o = options || {};
      this.m._camwarn_wasm_begin(o.tolerance === undefined ? 3 : o.tolerance, o.lowest || 0,
                                 o.highest === undefined ? 255 : o.highest);
    }

    // One position from the Geolocation API: {latitude, longitude, accuracy
    // (m), speed (m/s) and heading (degrees), null when unknown, timestamp
    // (ms since 1970)} and its age in seconds when it came.  Returns
    // {lines, words}: the objects `camwarn live --format jsonl --all` prints
    // for the fix (one at least; source "geolocation") and what --say says
    // ("" for nothing).  Too inaccurate or too old, it is not a valid fix.
    position(p, ageSeconds) {
      const num = (x) => (x === null || x === undefined ? NaN : Number(x));
      const at = this.m._camwarn_wasm_position(num(p.latitude), num(p.longitude), num(p.accuracy), num(p.speed),
                                               num(p.heading), num(p.timestamp), num(ageSeconds));
      const lines = this.m.UTF8ToString(at).split('\n').filter((l) => l !== '').map((l) => JSON.parse(l));
      const failed = lines.find((l) => 'error' in l);
      if (failed) throw new Error(failed.error);
      return { lines, words: this.m.UTF8ToString(this.m._camwarn_wasm_words()) };
    }

    // The kinds' words: {speed: "fixed speed camera", ...}.
    kinds() {
      return JSON.parse(this.m.UTF8ToString(this.m._camwarn_wasm_kinds()));
    }

    // Closes the database and removes its bytes from the module's memory.
    close() {
      this.m._camwarn_wasm_close();
      if (this.isOpen) this.m.FS.unlink(DB_PATH);
      this.isOpen = false;
    }
  }

  const api = { Engine, load: Engine.load };
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.CamwarnEngine = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
