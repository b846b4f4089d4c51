// The phone's side of the messages it trades with Quorvel PC over one WebSocket: what a count may
// hold, the frames the phone sends, the checks every frame from the server passes before it is
// used, and the pairing proof. Pure functions over the browser's standard objects (JSON, TextEncoder,
// crypto.subtle), so they run the same in the page, in the service worker's absence and under node.
//
// Quorvel PC's server decodes these frames with the same limits (hotsync/web/handheld_protocol.h):
// a frame breaking one of them drops the connection, so the phone checks first and tells the
// person why, instead of losing the connection in the middle of a HotSync.
//
// One connection, as the phone sees it:
//
//   server: challenge {nonce}
//   phone:  pair {token}          -> paired {device, secret}   or refused {reason}
//   or      hello {device, proof} -> welcome {device}          or refused {reason}
//   then per HotSync:
//   phone:  load                   -> busy {reason}  or products frames... then end
//   or      unload {batch, total}, counts frames... (total counts in all)
//                                  -> busy {reason}  or end {ok, reason, batch, products}
//
// Every message is a JSON text frame but the two bulk ones, which are binary frames of the count
// and product tables' own Windows-1252 bytes (hotsync/web/handheld_protocol.h has their layout):
// a load of 100,000 products as JSON spent more time writing and parsing than all else together.

export const kMaxItemsPerMessage = 2000;
// Products go in fewer, larger frames: the phone spends a fixed time on each frame it inflates.
export const kMaxProductsPerFrame = 20000;
export const kMaxCountsPerSync = 100000;
export const kMaxProductsPerSync = 1000000;
export const kMaxBatchChars = 64;
export const kMaxDeviceNameChars = 32;
export const kMaxReasonChars = 1024;
export const kNonceBytes = 32;
export const kSecretBytes = 32;
export const kProofBytes = 32;
export const kTokenHexDigits = 32;
// What one record of the count table holds.
export const kMaxStoreChars = 4;
export const kMaxCodeChars = 20;
export const kMaxQuantity = 999999;
export const kMaxDescriptionChars = 1000;
// The first byte of each binary frame, and the size of a count in one.
export const kProductsFrame = 0x50;  // 'P'
export const kCountsFrame = 0x43;    // 'C'
export const kDeflatedFrame = 0x5a;  // 'Z': a frame as a zlib stream
export const kMaxFrameBytes = 1 << 20;
export const kCountRecordBytes = kMaxStoreChars + kMaxCodeChars + 4;

// The characters of Windows-1252 above Latin-1's printable range that it keeps in 0x80..0x9F.
// Everything else in U+0080..U+009F is a control character (or a hole in the code page).
const kCp1252Extras = new Set('€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ');
// Those characters' bytes, for writing counts in the table's code page.
// The characters of the bytes 0x80..0x9F; the five the code page leaves undefined stand for the
// C1 controls of their number.
const kCp1252High = '€\x81‚ƒ„…†‡ˆ‰Š‹Œ\x8DŽ\x8F\x90‘’“”•–—˜™š›œ\x9DžŸ';
const kCp1252ExtraBytes = new Map(Array.from(kCp1252High, (ch, i) => [ch, 0x80 + i]));

// Whether the count table can hold this character: printable ASCII, Latin-1's printable upper
// half, and the Windows-1252 extras. Control characters are refused with their own reason.
export function IsControlChar(ch) {
  const c = ch.codePointAt(0);
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c === 0x2028 || c === 0x2029;
}
export function IsCp1252Char(ch) {
  const c = ch.codePointAt(0);
  return (c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff) || kCp1252Extras.has(ch);
}

function CheckText(value, label, max) {
  const chars = Array.from(value);
  if (chars.length === 0) return `Informe ${label.article} ${label.name}.`;
  for (const ch of chars) {
    if (IsControlChar(ch)) return `${label.Name} contém um caractere de controle.`;
    if (!IsCp1252Char(ch)) return `${label.Name} contém o caractere “${ch}”, que a tabela de contagem não guarda.`;
  }
  if (chars.length > max) return `${label.Name} deve ter de 1 a ${max} caracteres (tem ${chars.length}).`;
  return null;
}

const kStoreLabel = { article: 'a', name: 'loja', Name: 'A loja' };
const kCodeLabel = { article: 'o', name: 'código', Name: 'O código' };

// Checks a count as typed: blanks around the store and the code are dropped (the table pads its
// fields with blanks, so they could never be told apart), the quantity must be a whole number in
// digits. Returns {count: {store, code, quantity}} or {field: 'store'|'code'|'quantity', reason}.
export function CheckCount(store, code, quantity) {
  store = String(store ?? '').trim();
  code = String(code ?? '').trim();
  const text = String(quantity ?? '').trim();
  let reason = CheckText(store, kStoreLabel, kMaxStoreChars);
  if (reason) return { field: 'store', reason };
  reason = CheckText(code, kCodeLabel, kMaxCodeChars);
  if (reason) return { field: 'code', reason };
  if (!/^[0-9]{1,7}$/.test(text) || Number(text) > kMaxQuantity) {
    return { field: 'quantity', reason: `A quantidade deve ser um número inteiro de 0 a ${kMaxQuantity}.` };
  }
  return { count: { store, code, quantity: Number(text) } };
}

// Whether a stored count can go out as it is, by CheckCount's rules but fast enough for the many
// thousands of counts of one unload (CheckCount gives the reason when one cannot).
const kTableText = /^[\x20-\x7e\xa0-\xff€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ]+$/;
function IsTableText(text, max) {
  return typeof text === 'string' && text.length <= max && kTableText.test(text) && text.trim() !== '';
}
export function CanSendCount(c) {
  return IsTableText(c.store, kMaxStoreChars) && IsTableText(c.code, kMaxCodeChars) &&
    Number.isInteger(c.quantity) && c.quantity >= 0 && c.quantity <= kMaxQuantity;
}

// Base64 of bytes and back (the nonce, the secret and the proof travel as base64).
export function ToBase64(bytes) {
  let s = '';
  for (const b of bytes) s += String.fromCharCode(b);
  return btoa(s);
}
export function FromBase64(text) {
  const s = atob(text);
  const bytes = new Uint8Array(s.length);
  for (let i = 0; i < s.length; i++) bytes[i] = s.charCodeAt(i);
  return bytes;
}
function DecodeBase64Of(text, length) {
  if (typeof text !== 'string') return null;
  try {
    const bytes = FromBase64(text);
    return bytes.length === length ? bytes : null;
  } catch {
    return null;
  }
}

async function Hmac(keyBytes, dataBytes) {
  const key = await crypto.subtle.importKey('raw', keyBytes, { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
  return new Uint8Array(await crypto.subtle.sign('HMAC', key, dataBytes));
}

// The answer to a challenge that proves the phone holds the device's secret without sending it:
//   ClientKey = HMAC(secret, "Client Key"); StoredKey = SHA-256(ClientKey)
//   proof     = ClientKey XOR HMAC(StoredKey, nonce || device name as UTF-8)
// Quorvel PC keeps only StoredKey; it recovers ClientKey from the proof and hashes it.
export async function MakeProof(secretBase64, nonceBase64, device) {
  const encoder = new TextEncoder();
  const secret = FromBase64(secretBase64);
  const nonce = FromBase64(nonceBase64);
  const clientKey = await Hmac(secret, encoder.encode('Client Key'));
  const storedKey = new Uint8Array(await crypto.subtle.digest('SHA-256', clientKey));
  const name = encoder.encode(device);
  const message = new Uint8Array(nonce.length + name.length);
  message.set(nonce, 0);
  message.set(name, nonce.length);
  const mask = await Hmac(storedKey, message);
  return ToBase64(clientKey.map((b, i) => b ^ mask[i]));
}

export function IsDeviceName(name) {
  return typeof name === 'string' && name.length >= 1 && name.length <= kMaxDeviceNameChars &&
    /^[A-Za-z0-9_-]([A-Za-z0-9 _-]*[A-Za-z0-9_-])?$/.test(name);
}
export function IsPairingToken(token) {
  return typeof token === 'string' && new RegExp(`^[0-9a-f]{${kTokenHexDigits}}$`).test(token);
}
export function IsBatchId(batch) {
  return typeof batch === 'string' && batch.length >= 1 && batch.length <= kMaxBatchChars &&
    /^[A-Za-z0-9_-]+$/.test(batch);
}
// A batch id nobody else will make: a random UUID (hex and dashes fit the batch's characters).
export function NewBatchId() {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  return Array.from(crypto.getRandomValues(new Uint8Array(16)), b => b.toString(16).padStart(2, '0')).join('');
}

// Text frames the phone sends.
export const Encode = {
  pair: token => JSON.stringify({ t: 'pair', token }),
  hello: (device, proof) => JSON.stringify({ t: 'hello', device, proof }),
  load: () => JSON.stringify({ t: 'load' }),
  unload: (batch, total) => JSON.stringify({ t: 'unload', batch, total }),
};

// Writes text (checked by CheckCount: Windows-1252 characters only) at bytes[at], blanks after it
// up to width.
function PutCp1252(bytes, at, text, width) {
  let i = 0;
  for (const ch of text) {
    const c = ch.charCodeAt(0);
    bytes[at + i++] = c < 0x80 || (c >= 0xa0 && c <= 0xff) ? c : kCp1252ExtraBytes.get(ch);
  }
  bytes.fill(0x20, at + i, at + width);
}

// The counts of one unload as binary counts frames of at most kMaxItemsPerMessage counts each:
// the byte 'C', then per count the store and the code padded with blanks and the quantity as a
// 32-bit little-endian integer.
export function CountFrames(counts) {
  const frames = [];
  for (let first = 0; first < counts.length; first += kMaxItemsPerMessage) {
    const part = counts.slice(first, first + kMaxItemsPerMessage);
    const bytes = new Uint8Array(1 + part.length * kCountRecordBytes);
    const view = new DataView(bytes.buffer);
    bytes[0] = kCountsFrame;
    part.forEach((c, i) => {
      const at = 1 + i * kCountRecordBytes;
      PutCp1252(bytes, at, c.store, kMaxStoreChars);
      PutCp1252(bytes, at + kMaxStoreChars, c.code, kMaxCodeChars);
      view.setUint32(at + kMaxStoreChars + kMaxCodeChars, c.quantity, true);
    });
    frames.push(bytes);
  }
  return frames;
}

export class ProtocolError extends Error {}

function IsText(v, max) {
  return typeof v === 'string' && v.length <= max;
}
function IsCount(v) {
  return Number.isSafeInteger(v) && v >= 0;
}

// Each server message's fields and their checks; a message must have exactly these to be used.
const kServerMessages = {
  challenge: m => DecodeBase64Of(m.nonce, kNonceBytes) !== null,
  paired: m => IsDeviceName(m.device) && DecodeBase64Of(m.secret, kSecretBytes) !== null,
  welcome: m => IsDeviceName(m.device),
  refused: m => IsText(m.reason, kMaxReasonChars * 4),
  busy: m => IsText(m.reason, kMaxReasonChars * 4),
  end: m => typeof m.ok === 'boolean' && IsText(m.reason, kMaxReasonChars * 4) &&
    (m.batch === null || IsBatchId(m.batch)) && (m.products === null || IsCount(m.products)),
};

// Decodes one frame from the server; throws ProtocolError when it is not a message the phone knows
// with fields of the right kind (a server of another version, or something that is not ours).
export function DecodeServerMessage(text) {
  let m;
  try {
    m = JSON.parse(text);
  } catch {
    throw new ProtocolError('mensagem ilegível de Quorvel PC');
  }
  if (m === null || typeof m !== 'object' || Array.isArray(m)) throw new ProtocolError('mensagem ilegível de Quorvel PC');
  const check = kServerMessages[m.t];
  if (!check) throw new ProtocolError(`mensagem desconhecida de Quorvel PC: ${String(m.t).slice(0, 40)}`);
  if (m.t === 'end') {
    // Older or terser servers may leave out the fields that are null.
    m.batch ??= null;
    m.products ??= null;
    m.reason ??= '';
  }
  if (!check(m)) throw new ProtocolError(`mensagem “${m.t}” inválida de Quorvel PC`);
  return m;
}

// The products frame of products [[code, description]...] (at most kMaxProductsPerFrame, each of
// Windows-1252 characters within its limits), as Quorvel PC writes it; for the phone's own
// upgrade of an older product table and for the tests' stand-in server.
export function EncodeProductsFrame(products) {
  const n = products.length;
  const textBytes = products.reduce((sum, [code, description]) => sum + code.length + description.length, 0);
  const bytes = new Uint8Array(3 + 3 * n + textBytes);
  const view = new DataView(bytes.buffer);
  bytes[0] = kProductsFrame;
  view.setUint16(1, n, true);
  let at = 3 + 3 * n;
  products.forEach(([code, description], i) => {
    bytes[3 + i] = code.length;
    view.setUint16(3 + n + 2 * i, description.length, true);
    PutCp1252(bytes, at, code, code.length);
    PutCp1252(bytes, at + code.length, description, description.length);
    at += code.length + description.length;
  });
  return bytes.buffer;
}

// Windows-1252 has one character per byte, all in the Basic Multilingual Plane, so a decoded
// text's offsets are its bytes' offsets. Decoded here through a table rather than by
// TextDecoder('windows-1252'), which some engines (node among them) take as Latin-1.
const kCp1252Units = Uint16Array.from({ length: 256 }, (_, b) => (b >= 0x80 && b < 0xa0 ? kCp1252High.charCodeAt(b - 0x80) : b));
const kUtf16 = new TextDecoder('utf-16le');
export function DecodeCp1252(bytes) {
  const units = new Uint16Array(bytes.length);
  for (let i = 0; i < bytes.length; i++) units[i] = kCp1252Units[bytes[i]];
  return kUtf16.decode(units);
}

// A products frame (ArrayBuffer) as ReadProductsFrame takes it: a deflated one ('Z' and a zlib
// stream) inflated, to at most kMaxFrameBytes; throws ProtocolError when it cannot be.
export async function InflateFrame(buffer) {
  const bytes = new Uint8Array(buffer);
  if (bytes[0] !== kDeflatedFrame) return buffer;
  const reader = new Blob([bytes.subarray(1)]).stream().pipeThrough(new DecompressionStream('deflate')).getReader();
  const parts = [];
  let total = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      total += value.length;
      if (total > kMaxFrameBytes) throw new ProtocolError('tabela de produtos grande demais de Quorvel PC');
      parts.push(value);
    }
  } catch (error) {
    reader.cancel().catch(() => {});
    throw error instanceof ProtocolError ? error : new ProtocolError('tabela de produtos ilegível de Quorvel PC');
  }
  const whole = new Uint8Array(total);
  let at = 0;
  for (const part of parts) {
    whole.set(part, at);
    at += part.length;
  }
  if (whole[0] === kDeflatedFrame) throw new ProtocolError('tabela de produtos ilegível de Quorvel PC');
  return whole.buffer;
}

// The Windows-1252 bytes of text, or null when a character has none.
export function EncodeCp1252(text) {
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    const b = c < 0x80 || (c >= 0xa0 && c <= 0xff) ? c : kCp1252ExtraBytes.get(text[i]);
    if (b === undefined) return null;
    bytes[i] = b;
  }
  return bytes;
}

// Checks a binary products frame from the server (a Uint8Array) and returns where its parts are:
// {codeLengths, descriptionLengths, textAt}, the products' texts following one another from
// textAt; throws ProtocolError when it is not one. Layout: 'P', n (16-bit little-endian), n code
// lengths (a byte each), n description lengths (16-bit little-endian), then each product's code
// and description.
export function ReadProductsFrame(bytes) {
  const bad = why => new ProtocolError(`tabela de produtos inválida de Quorvel PC (${why})`);
  if (bytes.length < 3 || bytes[0] !== kProductsFrame) throw bad('não é uma tabela de produtos');
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const n = view.getUint16(1, true);
  const textAt = 3 + 3 * n;
  if (n > kMaxProductsPerFrame || textAt > bytes.length) throw bad('contagem de produtos');
  const codeLengths = bytes.subarray(3, 3 + n);
  const descriptionLengths = new Uint16Array(n);
  let at = textAt;
  for (let i = 0; i < n; i++) {
    const description = view.getUint16(3 + n + 2 * i, true);
    if (codeLengths[i] > kMaxCodeChars || description > kMaxDescriptionChars) throw bad(`produto ${i + 1}`);
    descriptionLengths[i] = description;
    at += codeLengths[i] + description;
  }
  if (at > bytes.length) throw bad('produtos além do fim');
  if (at < bytes.length) throw bad('bytes depois do último produto');
  return { codeLengths, descriptionLengths, textAt };
}
