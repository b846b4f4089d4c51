// A stand-in for Quorvel PC's end of the phone's WebSocket, for tests: it checks every frame the
// phone sends by the server's rules (a frame that breaks one is recorded in `violations` and the
// connection dropped, as the real server does), verifies proofs with node's own crypto (not the
// phone's code), keeps what it received, and can be told how to answer the next HotSyncs.
//
// Transport-free: Attach(send, close) gives the handler of one connection ({Message, Closed});
// messages are strings (text frames) or Uint8Arrays (binary frames) both ways. The unit tests
// wire it to an in-memory socket, the browser tests to a real WebSocket.

import { createHash, createHmac, randomBytes } from 'node:crypto';
import { deflateSync } from 'node:zlib';
import { EncodeProductsFrame } from '../handheld/protocol.js';

const kCp1252Extras = new Set('€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ');
function IsTableText(s, max) {
  if (typeof s !== 'string') return false;
  const chars = Array.from(s);
  return chars.length >= 1 && chars.length <= max && chars.every(ch => {
    const c = ch.codePointAt(0);
    return (c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff) || kCp1252Extras.has(ch);
  });
}

// Windows-1252's bytes 0x80..0x9F ('?' where it has no character), written out here rather than
// taken from the phone's code.
const kHigh = '€?‚ƒ„…†‡ˆ‰Š‹Œ?Ž??‘’“”•–—˜™š›œ?žŸ';
function FromCp1252(bytes) {
  return Array.from(bytes, b => (b >= 0x80 && b < 0xa0 ? kHigh[b - 0x80] : String.fromCharCode(b))).join('');
}

// The counts of a binary counts frame as [store, code, quantity] items, or null when it is not one
// the server takes: 'C', then records of store (4 bytes) and code (20 bytes) padded with blanks
// and a 32-bit little-endian quantity.
function DecodeCounts(bytes) {
  if (bytes[0] !== 0x43 || (bytes.length - 1) % 28 !== 0) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const items = [];
  for (let at = 1; at < bytes.length; at += 28) {
    const store = FromCp1252(bytes.subarray(at, at + 4)).replace(/ +$/, '');
    const code = FromCp1252(bytes.subarray(at + 4, at + 24)).replace(/ +$/, '');
    items.push([store, code, view.getUint32(at + 24, true)]);
  }
  return items;
}

export function StoredKeyOf(secret) {
  return createHash('sha256').update(createHmac('sha256', secret).update('Client Key').digest()).digest();
}

export class FakeQuorvel {
  constructor() {
    this.devices = new Map();  // name -> StoredKey
    this.tokens = new Map();   // token -> name
    this.products = [];        // [[code, description]]
    this.unloads = [];         // {batch, items} in the order they arrived, repeats included
    this.safe = new Set();     // batches whose counts are kept
    this.violations = [];
    // How the next HotSyncs end, one entry each: 'ok', 'busy', 'drop' (close without an answer),
    // {fail: reason} (end ok false, counts not kept), {failSafe: reason} (end ok false, counts
    // kept), {products: n} (announce n products whatever was sent), {raw: frame} (that frame instead of an
    // answer); default 'ok'.
    this.script = [];
    // Called once all counts of an unload arrived, before the answer (to act "during" a HotSync).
    this.onCounts = null;
    this.connections = 0;
  }

  // A pairing token for name, as the devices command would make.
  Token(name) {
    const token = randomBytes(16).toString('hex');
    this.tokens.set(token, name);
    return token;
  }
  Revoke(name) {
    this.devices.delete(name);
  }

  Attach(send, close) {
    this.connections++;
    const nonce = randomBytes(32);
    const state = { device: null, unload: null };
    const json = m => send(JSON.stringify(m));
    const drop = why => {
      this.violations.push(why);
      close();
    };
    json({ t: 'challenge', nonce: nonce.toString('base64') });

    const finish = async (kind, extra) => {
      const step = this.script.shift() ?? 'ok';
      // An unload is taken before its answer: a dropped answer is the case where the phone must
      // send the same batch again for the server to recognise it.
      if (kind === 'unload') this.unloads.push(extra);
      if (step === 'drop') return close();
      if (step === 'busy') return json({ t: 'busy', reason: 'Outra sincronização em andamento.' });
      if (step.raw) return send(step.raw);
      if (kind === 'load') {
        if (step.fail) return json({ t: 'end', ok: false, reason: step.fail, batch: null, products: null });
        // Deflated, as Quorvel PC sends them.
        for (let i = 0; i < this.products.length; i += 2000) {
          const frame = Buffer.from(EncodeProductsFrame(this.products.slice(i, i + 2000)));
          send(new Uint8Array(Buffer.concat([Buffer.from('Z'), deflateSync(frame)])));
        }
        return json({ t: 'end', ok: true, reason: '', batch: null, products: step.products ?? this.products.length });
      }
      const { batch, items } = extra;
      if (this.onCounts) await this.onCounts(batch, items);
      if (step.fail) return json({ t: 'end', ok: false, reason: step.fail, batch: null, products: null });
      this.safe.add(batch);
      json({ t: 'end', ok: !step.failSafe, reason: step.failSafe ?? '', batch, products: null });
    };

    return {
      Message: data => {
        if (typeof data !== 'string') return this.Counts_(state, new Uint8Array(data), drop, finish);
        let m;
        try {
          m = JSON.parse(data);
        } catch {
          return drop(`not JSON: ${data.slice(0, 60)}`);
        }
        if (m.t === 'pair' && state.device === null) {
          if (!/^[0-9a-f]{32}$/.test(m.token)) return drop('bad token');
          const name = this.tokens.get(m.token);
          this.tokens.delete(m.token);
          if (!name) return json({ t: 'refused', reason: 'Código de pareamento inválido ou vencido.' }), close();
          const secret = randomBytes(32);
          this.devices.set(name, StoredKeyOf(secret));
          state.device = name;
          return json({ t: 'paired', device: name, secret: secret.toString('base64') });
        }
        if (m.t === 'hello' && state.device === null) {
          const proof = typeof m.proof === 'string' ? Buffer.from(m.proof, 'base64') : Buffer.alloc(0);
          if (typeof m.device !== 'string' || proof.length !== 32) return drop('bad hello');
          const stored = this.devices.get(m.device);
          let ok = false;
          if (stored) {
            const mask = createHmac('sha256', stored).update(Buffer.concat([nonce, Buffer.from(m.device, 'utf8')])).digest();
            const clientKey = Buffer.from(proof.map((b, i) => b ^ mask[i]));
            ok = createHash('sha256').update(clientKey).digest().equals(stored);
          }
          if (!ok) return json({ t: 'refused', reason: 'Aparelho desconhecido ou revogado.' }), close();
          state.device = m.device;
          return json({ t: 'welcome', device: m.device });
        }
        if (state.device === null) return drop(`${m.t} before hello`);
        // Every request re-checks the device, as Quorvel PC does: it may have been revoked since.
        if (!this.devices.has(state.device)) return json({ t: 'refused', reason: 'Aparelho removido.' }), close();
        if (state.unload) return drop(`${m.t} among the counts`);
        if (m.t === 'load') return finish('load');
        if (m.t === 'unload') {
          if (typeof m.batch !== 'string' || !/^[A-Za-z0-9_-]{1,64}$/.test(m.batch)) return drop('bad batch');
          if (!Number.isInteger(m.total) || m.total < 0 || m.total > 100000) return drop('bad total');
          if (m.total === 0) return finish('unload', { batch: m.batch, items: [] });
          state.unload = { batch: m.batch, total: m.total, items: [] };
          return undefined;
        }
        return drop(`unexpected ${m.t}`);
      },
      Closed: () => {},
    };
  }

  Counts_(state, bytes, drop, finish) {
    if (!state.unload) return drop('counts without an unload');
    const items = DecodeCounts(bytes);
    if (!items || items.length < 1 || items.length > 2000) return drop('bad counts');
    for (const item of items) {
      if (!IsTableText(item[0], 4) || !IsTableText(item[1], 20) || item[2] > 999999) return drop(`bad count ${JSON.stringify(item)}`);
    }
    state.unload.items.push(...items);
    if (state.unload.items.length > state.unload.total) return drop('more counts than announced');
    if (state.unload.items.length === state.unload.total) {
      const done = state.unload;
      state.unload = null;
      return finish('unload', done);
    }
    return undefined;
  }
}

// An in-memory WebSocket for the unit tests: the phone's side of a connection to a FakeQuorvel.
// `refuse` makes the connection fail before it opens (no server at that address).
export function FakeSocketFactory(server, { refuse = false } = {}) {
  return () => {
    const socket = {
      readyState: 0,
      onopen: null, onmessage: null, onclose: null, onerror: null,
      send(data) {
        if (this.readyState !== 1) throw new Error('socket not open');
        const handler = this.handler_;
        // A copy, as a socket sends what the buffer held when send was called.
        const message = typeof data === 'string' ? data : new Uint8Array(data.buffer ?? data).slice();
        setTimeout(() => handler.Message(message), 0);
      },
      close() {
        if (this.readyState >= 2) return;
        this.readyState = 3;
        setTimeout(() => this.onclose?.({ code: 1000 }), 0);
      },
    };
    setTimeout(() => {
      if (refuse) {
        socket.readyState = 3;
        socket.onerror?.({});
        socket.onclose?.({ code: 1006 });
        return;
      }
      socket.readyState = 1;
      socket.onopen?.({});
      socket.handler_ = server.Attach(
        // Frames sent before a close still arrive, as on a real socket.
        data => socket.readyState === 1 && setTimeout(() => socket.onmessage?.({
          data: typeof data === 'string' ? data : data.slice().buffer,
        }), 0),
        () => socket.close());
    }, 0);
    return socket;
  };
}
