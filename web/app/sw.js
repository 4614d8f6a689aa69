// The web app's service worker: the app's own files, of this version only,
// from its cache, so that the app starts without a network.  Nothing else
// is cached or answered here: the database and its signature go to the
// network every time (the page keeps the checked database in IndexedDB).
'use strict';

const VERSION = '@VERSION@';
const FILES = @FILES@;
const CACHE = 'camwarn-app-' + VERSION;
const scope = new URL(self.registration.scope);
const urls = new Set(FILES.map((f) => new URL(f, scope).href));

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((c) => c.addAll(FILES.map((f) => new Request(new URL(f, scope), { cache: 'reload' }))))
    .then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((keys) => Promise.all(keys.filter((k) => k.startsWith('camwarn-app-') && k !== CACHE).map((k) => caches.delete(k))))
    .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET') return;
  const url = new URL(request.url);
  url.search = '';
  url.hash = '';
  if (!urls.has(url.href)) return;
  // This version's own copy: the app starts at once, with or without a
  // network; a new version comes with a new service worker (the browser
  // checks sw.js at every start) and its own cache.
  event.respondWith(caches.open(CACHE).then((c) => c.match(url.href))
    .then((cached) => cached || fetch(request)));
});
