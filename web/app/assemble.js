// Puts the web app together from its sources: the dashboard page of
// `camwarn live` with the app's parts and scripts inlined (the page's
// Content-Security-Policy then needs no script from elsewhere), the
// engine's .wasm, the manifest and the service worker, whose cache is
// named by a hash of all of them (a new version, a new cache).
//
//   node assemble.js WEB_DIR DASHBOARD_HTML ENGINE_DIR OUT_DIR
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const path = require('path');

const [web, dashboard, engineDir, out] = process.argv.slice(2);
if (!out) {
  console.error('usage: assemble.js WEB_DIR DASHBOARD_HTML ENGINE_DIR OUT_DIR');
  process.exit(2);
}

function fail(message) {
  console.error('assemble.js: ' + message);
  process.exit(1);
}

function source(name) {
  const inEngine = path.join(engineDir, name);
  return fs.readFileSync(fs.existsSync(inEngine) ? inEngine : path.join(web, name), 'utf8');
}

function replaceOnce(text, mark, by, where) {
  const at = text.indexOf(mark);
  if (at < 0 || text.indexOf(mark, at + 1) >= 0) fail(`${where}: the mark ${mark} must be there once`);
  return text.slice(0, at) + by + text.slice(at + mark.length);
}

// Scripts go inline; one holding "</script" would end its element early.
const fragment = fs.readFileSync(path.join(web, 'app', 'app.html'), 'utf8').replace(/@([\w./-]+)@/g, (m, name) => {
  const text = source(name);
  if (/<\/script/i.test(text)) fail(`${name} holds "</script" and cannot be inlined`);
  return text;
});
const icon = 'data:image/svg+xml,' + encodeURIComponent(fs.readFileSync(path.join(web, 'app', 'icon.svg'), 'utf8').trim());
let page = fs.readFileSync(dashboard, 'utf8');
page = replaceOnce(page, '<!--camwarn:app-head-->',
                   `<link rel="manifest" href="manifest.webmanifest">\n<link rel="icon" href="${icon}">`, dashboard);
page = replaceOnce(page, '<!--camwarn:app-->', fragment, dashboard);
const manifest = fs.readFileSync(path.join(web, 'app', 'manifest.webmanifest'), 'utf8')
  .replace('@ICON@', JSON.stringify({ src: icon, sizes: 'any', type: 'image/svg+xml', purpose: 'any' }));
JSON.parse(manifest);
const wasm = fs.readFileSync(path.join(engineDir, 'camwarn-engine.wasm'));

const files = { 'index.html': page, 'camwarn-engine.wasm': wasm, 'manifest.webmanifest': manifest };
const hash = crypto.createHash('sha256');
for (const name of Object.keys(files).sort()) hash.update(name).update('\0').update(files[name]).update('\0');
const version = hash.digest('hex').slice(0, 16);
files['sw.js'] = fs.readFileSync(path.join(web, 'app', 'sw.js'), 'utf8')
  .replace('@VERSION@', version)
  .replace('@FILES@', JSON.stringify(['./', 'index.html', 'camwarn-engine.wasm', 'manifest.webmanifest']));

// Each file whole or not at all: written aside, then renamed.
fs.mkdirSync(out, { recursive: true });
for (const [name, data] of Object.entries(files)) {
  const to = path.join(out, name);
  fs.writeFileSync(to + '.tmp', data);
  fs.renameSync(to + '.tmp', to);
}
fs.writeFileSync(path.join(out, 'VERSION.tmp'), version + '\n');
fs.renameSync(path.join(out, 'VERSION.tmp'), path.join(out, 'VERSION'));
