// The service worker: keeps the app shell (every file the counting screen needs, the barcode
// reader's .wasm included) so the app opens and counts with no network at all. Counting is
// offline work by nature; only Carga and Descarga need Quorvel PC.
//
// Cached files are served at once and refreshed in the background when the network answers
// (stale-while-revalidate): a phone in a corner with weak Wi-Fi never waits for a page, and a
// new version of the app reaches it at the next start after Quorvel PC was updated. The
// WebSocket is not a fetch and passes by untouched.

const kCache = 'quorvel-shell-1';
// Every file of the app, relative to this worker (served from the app's root).
const kShell = [
  './',
  'index.html',
  'style.css',
  'app.js',
  'protocol.js',
  'products.js',
  'store.js',
  'sync.js',
  'scanner.js',
  'manifest.webmanifest',
  'icons/icon.svg',
  'icons/icon-192.png',
  'icons/icon-512.png',
  'vendor/barcode-detector/ponyfill.js',
  'vendor/barcode-detector/zxing-exported.js',
  'vendor/zxing_reader.wasm',
];

self.addEventListener('install', event => {
  event.waitUntil((async () => {
    const cache = await caches.open(kCache);
    // Past the HTTP cache: a stale copy from it would be kept for good.
    await cache.addAll(kShell.map(path => new Request(path, { cache: 'reload' })));
    await self.skipWaiting();
  })());
});

self.addEventListener('activate', event => {
  event.waitUntil((async () => {
    for (const name of await caches.keys()) {
      if (name !== kCache) await caches.delete(name);
    }
    await self.clients.claim();
  })());
});

self.addEventListener('fetch', event => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  // Any page of the app is the one page: the pairing link's fragment never reaches here.
  const key = request.mode === 'navigate' ? 'index.html' : request;
  event.respondWith(Serve(key, request.mode === 'navigate' ? 'index.html' : request, event));
});

async function Serve(key, source, event) {
  const cache = await caches.open(kCache);
  const cached = await cache.match(key, { ignoreSearch: true });
  const fresh = fetch(source, { cache: 'no-cache' }).then(async response => {
    if (response.ok && response.type === 'basic') await cache.put(key, response.clone());
    return response;
  });
  if (cached) {
    event.waitUntil(fresh.catch(() => {}));
    return cached;
  }
  return fresh;
}
