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
//   phone:  load                   -> busy {reason}  or products {items}... then end
//   or      unload {batch, total}, counts {items}... (total items in all)
//                                  -> busy {reason}  or end {ok, reason, batch, products}

export const kMaxItemsPerMessage = 2000;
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

// The characters of Windows-1252 above Latin-1's printable range that it keeps in 0x80..0x9F.
// Everything else in U+0080..U+009F is a control character (or a hole in the code page).
const kCp1252Extras = new Set('€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ');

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

// Frames the phone sends.
export const Encode = {
  pair: token => JSON.stringify({ t: 'pair', token }),
  hello: (device, proof) => JSON.stringify({ t: 'hello', device, proof }),
  load: () => JSON.stringify({ t: 'load' }),
  unload: (batch, total) => JSON.stringify({ t: 'unload', batch, total }),
  counts: counts => JSON.stringify({ t: 'counts', items: counts.map(c => [c.store, c.code, c.quantity]) }),
};

// The counts of one unload as `counts` frames of at most kMaxItemsPerMessage items each.
export function CountFrames(counts) {
  const frames = [];
  for (let i = 0; i < counts.length; i += kMaxItemsPerMessage) {
    frames.push(Encode.counts(counts.slice(i, i + kMaxItemsPerMessage)));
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
  products: m => Array.isArray(m.items) && m.items.length <= kMaxItemsPerMessage &&
    m.items.every(p => Array.isArray(p) && p.length === 2 && IsText(p[0], kMaxCodeChars) && IsText(p[1], 1000)),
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
