// What the browser tests of the phone handheld share: Debian's Chromium driven by playwright-core
// with a fake camera that films a barcode, and a small server on the loopback address that serves
// the app's files (and, when given a stand-in, its WebSocket). The same launcher drives the app
// served by Quorvel PC itself: pass the server certificate's SPKI hash and Chromium trusts it
// fully (service worker included), as a phone that installed Quorvel PC's authority does.
//
//   const video = MakeBarcodeVideo(dir, '7891000100103');
//   const browser = await LaunchChromium({ video, spki });          // spki optional
//   const site = await ServeHandheld({ quorvel: new FakeQuorvel() }); // quorvel optional
//   ... browser.newContext(PhoneContext), page.goto(site.url) ...
//   await site.Close(); await browser.close();
//
// Everything listens on 127.0.0.1 only: a secure context for the camera, crypto.subtle and the
// service worker without any certificate.

import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const kWebDir = fileURLToPath(new URL('../', import.meta.url));
export const kChromium = process.env.QPC_CHROMIUM ?? '/usr/lib/chromium/chromium';

// A phone's screen: the browser tests and the screenshot use the same.
export const PhoneContext = {
  viewport: { width: 390, height: 844 },
  deviceScaleFactor: 2,
  isMobile: true,
  hasTouch: true,
  locale: 'pt-BR',
  permissions: ['camera'],
};

// Chromium headless; with `video` (a .y4m file) as the camera, and `spki` (base64 SHA-256 of a
// server's SubjectPublicKeyInfo, or a list) trusted whatever authority signed it.
export async function LaunchChromium({ video = null, spki = null, args = [], headless = true } = {}) {
  const flags = [...args];
  if (video) {
    flags.push('--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', `--use-file-for-fake-video-capture=${video}`);
  }
  if (spki) flags.push(`--ignore-certificate-errors-spki-list=${[].concat(spki).join(',')}`);
  return chromium.launch({ executablePath: kChromium, headless, args: flags });
}

// EAN-13: left half in L or G codes chosen by the first digit, right half in R codes.
const kL = ['0001101', '0011001', '0010011', '0111101', '0100011', '0110001', '0101111', '0111011', '0110111', '0001011'];
const kR = kL.map(code => [...code].map(b => (b === '0' ? '1' : '0')).join(''));
const kG = kR.map(code => [...code].reverse().join(''));
const kParity = ['LLLLLL', 'LLGLGG', 'LLGGLG', 'LLGGGL', 'LGLLGG', 'LGGLLG', 'LGGGLL', 'LGLGLG', 'LGLGGL', 'LGGLGL'];

export function Ean13CheckDigit(twelve) {
  const sum = [...twelve].reduce((s, d, i) => s + Number(d) * (i % 2 ? 3 : 1), 0);
  return String((10 - (sum % 10)) % 10);
}

// The 95 modules of an EAN-13 ('1' black).
export function Ean13Modules(code) {
  if (!/^\d{13}$/.test(code) || Ean13CheckDigit(code.slice(0, 12)) !== code[12]) throw new Error(`not an EAN-13: ${code}`);
  const digits = [...code].map(Number);
  let bits = '101';
  for (let i = 1; i <= 6; i++) bits += (kParity[digits[0]][i - 1] === 'L' ? kL : kG)[digits[i]];
  bits += '01010';
  for (let i = 7; i <= 12; i++) bits += kR[digits[i]];
  return bits + '101';
}

// A Y4M video (4:2:0) of `frames` identical frames showing the EAN-13 `code`, for Chromium's
// fake camera; written into dir, its path returned.
export function MakeBarcodeVideo(dir, code, { width = 640, height = 480, module = 4, frames = 5 } = {}) {
  const bits = Ean13Modules(code);
  const y = Buffer.alloc(width * height, 235);
  const left = Math.floor((width - bits.length * module) / 2);
  for (let row = Math.floor(height / 4); row < Math.floor((height * 3) / 4); row++) {
    for (let m = 0; m < bits.length; m++) {
      if (bits[m] === '1') y.fill(16, row * width + left + m * module, row * width + left + (m + 1) * module);
    }
  }
  const chroma = Buffer.alloc((width / 2) * (height / 2) * 2, 128);
  const frame = Buffer.concat([Buffer.from('FRAME\n'), y, chroma]);
  const header = Buffer.from(`YUV4MPEG2 W${width} H${height} F10:1 Ip A1:1 C420jpeg\n`);
  mkdirSync(dir, { recursive: true });
  const path = join(dir, `barcode-${code}.y4m`);
  writeFileSync(path, Buffer.concat([header, ...Array(frames).fill(frame)]));
  return path;
}

const kTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.webmanifest': 'application/manifest+json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.wasm': 'application/wasm',
};

// The app's files as Quorvel PC serves them: web/handheld/ at the root, the vendor files of
// web/vendor.json from node_modules, "/" as index.html.
export function HandheldFiles() {
  const files = new Map();
  const vendor = JSON.parse(readFileSync(join(kWebDir, 'vendor.json'), 'utf8'));
  for (const [path, source] of Object.entries(vendor)) files.set(`/${path}`, join(kWebDir, 'node_modules', source));
  return path => {
    if (path === '/') path = '/index.html';
    if (files.has(path)) return files.get(path);
    const file = normalize(join(kWebDir, 'handheld', decodeURIComponent(path)));
    return file.startsWith(join(kWebDir, 'handheld') + sep) ? file : null;
  };
}

// Serves the app on 127.0.0.1 (a free port) and, with `quorvel` (test/fake_quorvel.mjs), the
// WebSocket at /sync. Resolves to {url, origin, Close()}.
export async function ServeHandheld({ quorvel = null } = {}) {
  const locate = HandheldFiles();
  const sockets = new Set();
  const server = createServer((request, response) => {
    const path = new URL(request.url, 'http://x').pathname;
    const file = locate(path);
    let body;
    try {
      if (!file || !statSync(file).isFile()) throw new Error('missing');
      body = readFileSync(file);
    } catch {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': kTypes[extname(file)] ?? 'application/octet-stream', 'Cache-Control': 'no-cache' });
    response.end(body);
  });
  server.on('connection', s => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  if (quorvel) server.on('upgrade', (request, socket) => AcceptWebSocket(request, socket, quorvel));
  await new Promise(resolve => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    url: `${origin}/`,
    origin,
    Close: () => new Promise(resolve => {
      for (const s of sockets) s.destroy();
      server.close(resolve);
    }),
  };
}

// Just enough of RFC 6455 for the stand-in: text frames, close, ping; frames from the browser
// are masked, ours are not.
function AcceptWebSocket(request, socket, quorvel) {
  if (new URL(request.url, 'http://x').pathname !== '/sync') return socket.destroy();
  const accept = createHash('sha1').update(`${request.headers['sec-websocket-key']}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest('base64');
  socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
  let open = true;
  const frame = (opcode, payload) => {
    if (!open) return;
    const n = payload.length;
    const head = n < 126 ? Buffer.from([0x80 | opcode, n])
      : n < 65536 ? Buffer.from([0x80 | opcode, 126, n >> 8, n & 255])
        : Buffer.concat([Buffer.from([0x80 | opcode, 127]), (() => { const b = Buffer.alloc(8); b.writeBigUInt64BE(BigInt(n)); return b; })()]);
    socket.write(Buffer.concat([head, payload]));
  };
  const close = () => {
    if (!open) return;
    frame(8, Buffer.from([0x03, 0xe8]));
    open = false;
    socket.end();
  };
  const handler = quorvel.Attach(
    data => (typeof data === 'string' ? frame(1, Buffer.from(data, 'utf8')) : frame(2, Buffer.from(data))), close);
  let buffered = Buffer.alloc(0);
  let message = [];
  let binary = false;
  socket.on('data', data => {
    buffered = Buffer.concat([buffered, data]);
    for (;;) {
      if (buffered.length < 2) return;
      const fin = buffered[0] & 0x80;
      const opcode = buffered[0] & 0x0f;
      let length = buffered[1] & 0x7f;
      let offset = 2;
      if (length === 126) {
        if (buffered.length < 4) return;
        length = buffered.readUInt16BE(2);
        offset = 4;
      } else if (length === 127) {
        if (buffered.length < 10) return;
        length = Number(buffered.readBigUInt64BE(2));
        offset = 10;
      }
      if (buffered.length < offset + 4 + length) return;
      const mask = buffered.subarray(offset, offset + 4);
      const payload = Buffer.from(buffered.subarray(offset + 4, offset + 4 + length));
      for (let i = 0; i < payload.length; i++) payload[i] ^= mask[i % 4];
      buffered = buffered.subarray(offset + 4 + length);
      if (opcode === 8) {
        close();
        handler.Closed();
        return;
      }
      if (opcode === 9) frame(10, payload);
      if (opcode === 1 || opcode === 2 || opcode === 0) {
        if (opcode !== 0) binary = opcode === 2;
        message.push(payload);
        if (fin) {
          const whole = Buffer.concat(message);
          message = [];
          handler.Message(binary ? new Uint8Array(whole) : whole.toString('utf8'));
        }
      }
    }
  });
  socket.on('close', () => {
    if (open) handler.Closed();
    open = false;
  });
  socket.on('error', () => {});
}
