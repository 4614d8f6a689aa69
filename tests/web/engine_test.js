// The WebAssembly engine through its JavaScript wrapper against the native
// engine: a database that the native `camwarn build` makes from the bundled
// Paris cameras, the fixes of the bundled Paris drive as the native
// `camwarn replay --format jsonl --all` converts and reports them, and every
// report compared byte for byte, every tracked camera with the one the
// native line names.
//
//   node --no-experimental-fetch tests/web/engine_test.js MODULE_DIR CAMWARN
//
// MODULE_DIR holds camwarn-engine.js, camwarn-engine.wasm and camwarn.js;
// CAMWARN is the native command.
'use strict';

const assert = require('assert');
const { execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const [moduleDir, camwarn] = process.argv.slice(2);
if (!moduleDir || !camwarn) {
  console.error('usage: engine_test.js MODULE_DIR CAMWARN');
  process.exit(2);
}
const repo = path.resolve(__dirname, '..', '..');
const create = require(path.resolve(moduleDir, 'camwarn-engine.js'));
const { Engine } = require(path.resolve(moduleDir, 'camwarn.js'));

const ENGINE_EVENTS = new Set(['announce', 'near', 'passed']);

// Degrees printed with 5 decimals back to the engine's 1/100000 degree.
function Units(degrees) {
  return Math.round(degrees * 100000);
}

// The fixes of a replay and the report the native engine gave each, from
// `replay --all`: one line per fix, or its event lines (an engine event,
// then an over-speed change on the same fix).
function NativeFixes(jsonl) {
  const fixes = [];
  let previous = null;
  for (const text of jsonl.trim().split('\n')) {
    const j = JSON.parse(text);
    if (!('valid' in j)) continue;  // the database and summary lines
    const sameFix = previous && ENGINE_EVENTS.has(previous.event) && !ENGINE_EVENTS.has(j.event) && j.event &&
        j.time === previous.time && j.latitude === previous.latitude && j.longitude === previous.longitude;
    previous = j;
    if (sameFix) continue;
    const code = j.event === 'announce' ? j.kind_code : j.event === 'near' ? 224 : j.event === 'passed' ? 225 : 0;
    // A report carries the limit and the distance only while it tracks.
    const limit = j.tracking === 1 ? j.speed_limit : 0;
    const distance = j.tracking === 1 ? j.distance : 0;
    fixes.push({
      line: j,
      fix: { valid: j.valid, speed: j.speed, heading: j.heading, longitude: Units(j.longitude), latitude: Units(j.latitude) },
      report: [j.tracking, limit, distance & 0xff, distance >> 8, code & 0xff, code >> 8],
    });
  }
  return fixes;
}

async function main() {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'camwarn-web-'));
  try {
    const db = path.join(work, 'paris.db');
    execFileSync(camwarn, ['build', '-q', '--stamp', 'PARI', '-o', db,
                           path.join(repo, 'data/cameras/fr-radars-near-paris-track.csv')]);
    const track = path.join(repo, 'data/tracks/fr-paris-2005-07-27-cetus.gpx');
    const nativeText = execFileSync(camwarn, ['replay', '--db', db, '--format', 'jsonl', '--all', track],
                                    { encoding: 'utf8', maxBuffer: 64 << 20 });
    const fixes = NativeFixes(nativeText);
    assert.ok(fixes.length > 1000, `only ${fixes.length} fixes read`);

    const engine = await Engine.load(create);
    assert.strictEqual(engine.open(fs.readFileSync(db)), true, 'the database is refused');
    assert.strictEqual(engine.verify(), true);
    assert.deepStrictEqual(Array.from(engine.stamp()), Array.from(Buffer.from('PARI')));

    // The camera a line names is the one the engine tracks after the fix,
    // or, on the fix that ends a tracking, the one it tracked before.
    let events = 0;
    let named = 0;
    let previousCamera = null;
    fixes.forEach(({ line, fix, report }, n) => {
      const got = engine.update(fix);
      assert.deepStrictEqual(Array.from(got.bytes), report, `fix ${n} (${line.time}): report differs`);
      const camera = engine.tracked();
      if (got.tracking === 1) {
        assert.ok(camera, `fix ${n}: a tracked report but no tracked camera`);
        assert.strictEqual(camera.speedLimit, got.speedLimit, `fix ${n}: tracked camera's limit`);
        assert.notStrictEqual(line.camera_index, null, `fix ${n}: the native line names no camera`);
      }
      if (line.camera_index !== null) {
        const c = camera || previousCamera;
        assert.ok(c, `fix ${n}: the native line names camera ${line.camera_index}, the module none`);
        const direction = c.direction <= 180 ? 2 * c.direction : null;
        assert.deepStrictEqual(
            [c.index, c.longitude, c.latitude, direction],
            [line.camera_index, Units(line.camera_lon), Units(line.camera_lat), line.camera_direction],
            `fix ${n} (${line.time}): tracked camera differs`);
        if (line.event === 'announce') assert.strictEqual(c.kind, line.kind_code, `fix ${n}: tracked camera's kind`);
        ++named;
      }
      previousCamera = camera;
      if (ENGINE_EVENTS.has(line.event)) ++events;
    });
    assert.ok(named > 50, `only ${named} fixes name a camera`);
    assert.ok(events >= 8, `only ${events} events on the drive`);

    // The host's rules in the module (what the web app feeds): the same
    // drive as positions the Geolocation API would give (degrees, m/s,
    // degrees of course, ms since 1970) makes exactly the lines
    // `camwarn replay --format jsonl --all` printed, but for the source;
    // words come with the announcements, near warnings and over-speeds.
    assert.strictEqual(engine.open(fs.readFileSync(db)), true);
    engine.begin();
    const want = [];
    const got = [];
    let spoken = 0;
    for (const text of nativeText.trim().split('\n')) {
      const j = JSON.parse(text);
      if ('valid' in j) want.push(Object.assign(j, { source: 'geolocation' }));
    }
    let previousTime = null;
    for (const j of want) {
      if (j.time === previousTime && j.event && !ENGINE_EVENTS.has(j.event)) continue;  // the same fix's second line
      previousTime = j.time;
      const out = engine.position({ latitude: j.latitude, longitude: j.longitude, accuracy: 5, speed: j.speed / 3.6,
                                    heading: j.heading, timestamp: Date.parse(j.time) }, 0.2);
      got.push(...out.lines);
      const says = out.lines.some((l) => ['announce', 'near', 'overspeed'].includes(l.event));
      assert.strictEqual(out.words !== '', says, `${j.time}: words ${JSON.stringify(out.words)}`);
      if (says) ++spoken;
    }
    assert.strictEqual(got.length, want.length, 'as many lines as the native replay');
    got.forEach((l, n) => assert.deepStrictEqual(l, want[n], `line ${n}`));
    assert.ok(spoken >= 4, `only ${spoken} fixes spoken`);

    // What makes a position no fix, and what an unknown speed or course
    // does (the rules of host/fix.h, as gpsd's positions).
    engine.begin();
    const at = { latitude: 48.87818, longitude: 2.47697, accuracy: 5, speed: 10, heading: 90, timestamp: 1.2e12 };
    const rules = [
      [{}, 0.1, { valid: 1, speed: 36, heading: 90 }],
      [{ heading: 180.5 }, 0.1, { valid: 1, speed: 36, heading: 181 }],
      [{ heading: null }, 0.1, { valid: 1, speed: 36, heading: 181 }],   // no course: the last heading
      [{ speed: 0.8, heading: 10 }, 0.1, { valid: 1, speed: 3, heading: 181 }],   // 2.88 km/h: course not trusted
      [{ speed: null, heading: 10 }, 0.1, { valid: 1, speed: 0, heading: 181 }],
      [{ accuracy: 50 }, 0.1, { valid: 1 }],
      [{ accuracy: 50.5 }, 0.1, { valid: 0 }],
      [{ accuracy: null }, 0.1, { valid: 0 }],
      [{}, 2.0, { valid: 1 }],
      [{}, 2.01, { valid: 0 }],
      [{ latitude: 48.878185, longitude: -2.476965 }, 0.1, { valid: 1, latitude: 48.87819, longitude: -2.47697 }],
    ];
    for (const [change, age, expect] of rules) {
      const line = engine.position(Object.assign({}, at, change), age).lines[0];
      for (const key of Object.keys(expect))
        assert.strictEqual(line[key], expect[key], `${JSON.stringify(change)} age ${age}: ${key}`);
    }
    assert.strictEqual(engine.kinds().speed, 'fixed speed camera');
    engine.close();

    // Closed, the engine reports zeros; bytes that are not a database are
    // refused, and a good database opens again after them.
    engine.close();
    assert.deepStrictEqual(Array.from(engine.update(fixes[0].fix).bytes), [0, 0, 0, 0, 0, 0]);
    assert.strictEqual(engine.open(new TextEncoder().encode('not a camera database')), false);
    engine.close();
    assert.strictEqual(engine.open(fs.readFileSync(db)), true);
    engine.close();
    console.log(`web engine: ${fixes.length} fixes, ${events} events, ${named} naming a camera: ` +
                'every report and tracked camera equal to the native engine\'s; ' +
                `as positions, ${got.length} lines equal to the native replay's, ${spoken} fixes spoken`);
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(`web engine test failed: ${e.message}`);
  process.exit(1);
});
