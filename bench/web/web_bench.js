// The WebAssembly engine's update against the native engine's, per fix, on
// the same plain database file and the same fixes: 100,000 cameras spread
// over France (fixed seed) plus the bundled Paris cameras, built by the
// native `camwarn build`, and the bundled Paris drive's fixes as
// `camwarn replay --all` converts them, fed in order many times.  CPU time
// of the process (node's includes its compiler and collector threads), best
// of three runs on each side (the machine is shared).
//
//   cmake --build build --target web_native_updates camwarn_cli
//   scripts/wasm-test.sh            # or any emscripten build of camwarn_wasm
//   node --no-experimental-fetch bench/web/web_bench.js build build-wasm/web/engine
'use strict';

const { execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const [buildDir, moduleDir] = process.argv.slice(2);
if (!buildDir || !moduleDir) {
  console.error('usage: web_bench.js NATIVE_BUILD_DIR MODULE_DIR');
  process.exit(2);
}
const repo = path.resolve(__dirname, '..', '..');
const camwarn = path.resolve(buildDir, 'tools/camwarn');
const native = path.resolve(buildDir, 'bench/web/web_native_updates');
const create = require(path.resolve(moduleDir, 'camwarn-engine.js'));
const { Engine } = require(path.resolve(moduleDir, 'camwarn.js'));

const CAMERAS = 100000;
const PASSES = 50;
const RUNS = 3;

// A fixed linear congruential sequence in [0, 1).
function Random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 4294967296;
  };
}

function CamerasCsv(file) {
  const random = Random(25);
  const lines = ['lon,lat,kind,speed_limit,direction'];
  for (let i = 0; i < CAMERAS; ++i) {
    const lon = (-5 + 13 * random()).toFixed(5);
    const lat = (42 + 9 * random()).toFixed(5);
    lines.push(`${lon},${lat},speed,${[50, 70, 90, 110, 130][i % 5]},${i % 3 ? Math.floor(360 * random()) : ''}`);
  }
  fs.writeFileSync(file, lines.join('\n') + '\n');
}

function Fixes(db) {
  const track = path.join(repo, 'data/tracks/fr-paris-2005-07-27-cetus.gpx');
  const out = execFileSync(camwarn, ['replay', '--db', db, '--format', 'jsonl', '--all', track],
                           { encoding: 'utf8', maxBuffer: 256 << 20 });
  const fixes = [];
  let previous = null;
  for (const text of out.trim().split('\n')) {
    const j = JSON.parse(text);
    if (!('valid' in j)) continue;
    // An over-speed line after an engine event is the same fix.
    if (previous && previous.event && j.event && j.time === previous.time) continue;
    previous = j;
    fixes.push({ valid: j.valid, speed: j.speed, heading: j.heading,
                 longitude: Math.round(j.longitude * 100000), latitude: Math.round(j.latitude * 100000) });
  }
  return fixes;
}

function FixFile(fixes, file) {
  const bytes = Buffer.alloc(12 * fixes.length);
  fixes.forEach((f, i) => {
    bytes.writeUInt8(f.valid, 12 * i);
    bytes.writeUInt8(f.speed, 12 * i + 1);
    bytes.writeUInt16LE(f.heading, 12 * i + 2);
    bytes.writeInt32LE(f.longitude, 12 * i + 4);
    bytes.writeInt32LE(f.latitude, 12 * i + 8);
  });
  fs.writeFileSync(file, bytes);
}

async function Wasm(db, fixes) {
  const engine = await Engine.load(create);
  const bytes = fs.readFileSync(db);
  let best = Infinity, sum = 0;
  for (let run = 0; run < RUNS; ++run) {
    if (!engine.open(bytes)) throw new Error('the WebAssembly engine refused the database');
    sum = 0;
    const t0 = process.cpuUsage();
    for (let p = 0; p < PASSES; ++p) {
      for (const fix of fixes) {
        const b = engine.update(fix).bytes;
        sum += b[0] + b[1] + b[2] + b[3] + b[4] + b[5];
      }
    }
    const used = process.cpuUsage(t0);
    best = Math.min(best, ((used.user + used.system) * 1e3) / (fixes.length * PASSES));
    engine.close();
  }
  return { ns: best, sum };
}

function Native(db, fixFile) {
  let best = Infinity, sum = 0;
  for (let run = 0; run < RUNS; ++run) {
    const [ns, s] = execFileSync(native, [db, fixFile, String(PASSES)], { encoding: 'utf8' }).trim().split(' ');
    best = Math.min(best, Number(ns));
    sum = Number(s);
  }
  return { ns: best, sum };
}

async function main() {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'camwarn-web-bench-'));
  try {
    const csv = path.join(work, 'cameras.csv');
    const db = path.join(work, 'cameras.db');
    CamerasCsv(csv);
    execFileSync(camwarn, ['build', '-q', '-o', db, csv, path.join(repo, 'data/cameras/fr-radars-near-paris-track.csv')]);
    const fixes = Fixes(db);
    const fixFile = path.join(work, 'fixes.bin');
    FixFile(fixes, fixFile);
    const n = Native(db, fixFile);
    const w = await Wasm(db, fixes);
    if (n.sum !== w.sum) throw new Error(`the engines disagree (report byte sums ${n.sum} and ${w.sum})`);
    console.log(`database: ${CAMERAS + 20} cameras, ${fs.statSync(db).size} bytes; ${fixes.length} fixes x ${PASSES} passes`);
    console.log(`native update:      ${n.ns.toFixed(1)} ns per fix`);
    console.log(`WebAssembly update: ${w.ns.toFixed(1)} ns per fix (through camwarn.js)`);
    console.log(`ratio: ${(w.ns / n.ns).toFixed(2)} x native (goal 2 x or less)`);
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(`web_bench: ${e.message}`);
  process.exit(1);
});
