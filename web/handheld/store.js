// What the phone keeps between visits: the device it was paired as, the counts waiting to reach
// Quorvel PC, and the product table of the last load. The rules of the counts live here, over a
// small backend: IndexedDB in the browser, plain memory in node's tests, with the same calls.
//
// Counts are never lost on the phone: each is written (durably) before "Contar" reports it, and
// stays until Quorvel PC says it has the counts of its batch safe. An unload works like this:
//
//   BeginUnload   if an earlier batch went out and was never confirmed (the answer was lost: the
//                 connection dropped, the tab closed, the battery died), that batch again, with
//                 the same id and the same counts in the same order, so Quorvel PC can tell it
//                 already has them; else the oldest counts (at most kMaxCountsPerSync) become a
//                 new batch, written before anything is sent.
//   FinishUnload  on `end` naming batch X: remove exactly the counts of X. Counts made while the
//                 HotSync ran are in no batch, so they stay for the next unload.
//
// A batch is one record, not a mark on each count: {batch, upTo}, the counts whose seq is at most
// upTo. Counts are only ever added at the end (seq grows) and removed as a whole batch, so that
// run is exactly the counts that went out; marking 20,000 counts one by one took seconds.
// Example: counts a, b get batch X and go out; the connection drops; count c is made. The next
// Descarga sends X = [a, b] again; end names X; a and b go, c stays; a second unload sends [c].
//
// Products are kept in records of kProductChunk products each: one record per product made a
// load of 100,000 products a hundred times slower to write. They are read back into a Map once at
// start, and replaced whole only when a load has ended well.
//
// Every call is async and may run beside others: each backend call is one transaction.

import { kMaxCountsPerSync, NewBatchId } from './protocol.js';

export const kProductChunk = 1000;
const kDbName = 'quorvel';
const kDbVersion = 1;

// The unload to send, from all counts in the order they were made and the unconfirmed batch (or
// null): that batch again while any of its counts is left, else a new batch of the oldest counts.
// `pending` is the batch record to keep from now on.
export function PlanUnload(counts, pending, max = kMaxCountsPerSync, newId = NewBatchId) {
  if (pending) {
    const sent = counts.filter(c => c.seq <= pending.upTo);
    if (sent.length > 0) return { batch: pending.batch, counts: sent, resent: true, pending };
  }
  if (counts.length === 0) return null;
  const fresh = counts.slice(0, max);
  const batch = newId();
  return { batch, counts: fresh, resent: false, pending: { batch, upTo: fresh.at(-1).seq } };
}

// The counts as the page shows them: each with the batch it went out in, or null.
function WithBatch(counts, pending) {
  return counts.map(c => ({ ...c, batch: pending && c.seq <= pending.upTo ? pending.batch : null }));
}

function SplitProducts(items) {
  const chunks = [];
  for (let i = 0; i < items.length; i += kProductChunk) {
    chunks.push({ chunk: chunks.length, items: items.slice(i, i + kProductChunk) });
  }
  return chunks;
}

// The store's calls, over a backend with these primitives (each one atomic):
//   getMeta(key) / putMeta(key, value)
//   addCount(count) -> the count with its `seq` (ascending in the order counts are made)
//   updateCounts(fn): fn(all counts by seq, the batch record or null) returns {remove: [seq...],
//                     pending, result}; removes those counts, keeps pending as the batch record
//                     (null: none; undefined: as it was), and resolves to result
//   productChunks() -> [{chunk, items}] / replaceProductChunks(chunks)
export class HandheldStore {
  constructor(backend) {
    this.backend_ = backend;
  }

  // {name, secret} of the paired device, or null.
  async Device() {
    return (await this.backend_.getMeta('device')) ?? null;
  }
  async SetDevice(device) {
    await this.backend_.putMeta('device', { name: device.name, secret: device.secret });
  }

  // The store of the last count, offered again at the next start.
  async LastStore() {
    return (await this.backend_.getMeta('lastStore')) ?? '';
  }
  async SetLastStore(name) {
    await this.backend_.putMeta('lastStore', name);
  }

  // Stores a count already checked (protocol.js CheckCount); resolves once it is on disk.
  async AddCount(count) {
    return this.backend_.addCount({
      store: count.store, code: count.code, quantity: count.quantity, at: Date.now(),
    });
  }
  async Counts() {
    return this.backend_.updateCounts((all, pending) => ({ remove: [], result: WithBatch(all, pending) }));
  }

  // {batch, counts, resent} to send now, or null when there is nothing at all to send.
  async BeginUnload(max = kMaxCountsPerSync) {
    return this.backend_.updateCounts((all, pending) => {
      const plan = PlanUnload(all, pending, max);
      if (!plan) return { remove: [], pending: null, result: null };
      const counts = plan.counts.map(c => ({ ...c, batch: plan.batch }));
      return { remove: [], pending: plan.pending, result: { batch: plan.batch, counts, resent: plan.resent } };
    });
  }
  // Quorvel PC has the counts of batch safe: removes exactly those; resolves to how many.
  async FinishUnload(batch) {
    return this.backend_.updateCounts((all, pending) => {
      if (!pending || pending.batch !== batch) return { remove: [], result: 0 };
      const remove = all.filter(c => c.seq <= pending.upTo).map(c => c.seq);
      return { remove, pending: null, result: remove.length };
    });
  }
  async HasUnconfirmedBatch() {
    return this.backend_.updateCounts((all, pending) => ({
      remove: [], result: pending != null && all.some(c => c.seq <= pending.upTo),
    }));
  }

  // The product table as a Map code -> description.
  async Products() {
    const products = new Map();
    for (const chunk of await this.backend_.productChunks()) {
      for (const [code, description] of chunk.items) products.set(code, description);
    }
    return products;
  }
  // Replaces the whole product table with items [[code, description], ...].
  async ReplaceProducts(items) {
    await this.backend_.replaceProductChunks(SplitProducts(items));
  }
}

// The backend for tests and for a browser without IndexedDB (nothing survives a reload then).
export class MemoryBackend {
  constructor() {
    this.meta_ = new Map();
    this.counts_ = new Map();
    this.next_seq_ = 1;
    this.chunks_ = [];
  }
  async getMeta(key) {
    return structuredClone(this.meta_.get(key));
  }
  async putMeta(key, value) {
    this.meta_.set(key, structuredClone(value));
  }
  async addCount(count) {
    const stored = { ...count, seq: this.next_seq_++ };
    this.counts_.set(stored.seq, stored);
    return { ...stored };
  }
  async updateCounts(fn) {
    const all = [...this.counts_.values()].sort((a, b) => a.seq - b.seq).map(c => ({ ...c }));
    const { remove, pending, result } = fn(all, structuredClone(this.meta_.get('pending') ?? null));
    for (const seq of remove) this.counts_.delete(seq);
    if (pending !== undefined) this.meta_.set('pending', structuredClone(pending));
    return result;
  }
  async productChunks() {
    return structuredClone(this.chunks_);
  }
  async replaceProductChunks(chunks) {
    this.chunks_ = structuredClone(chunks);
  }
}

function Done(request) {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}
function Committed(tx) {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error);
    tx.onabort = () => reject(tx.error ?? new DOMException('transação abortada', 'AbortError'));
  });
}

// IndexedDB: object stores meta (out-of-line keys), counts (key `seq`, auto-increment, so the key
// order is the order counts were made) and products (key `chunk`).
export class IndexedDbBackend {
  static async Open(name = kDbName) {
    const request = indexedDB.open(name, kDbVersion);
    request.onupgradeneeded = () => {
      const db = request.result;
      if (!db.objectStoreNames.contains('meta')) db.createObjectStore('meta');
      if (!db.objectStoreNames.contains('counts')) db.createObjectStore('counts', { keyPath: 'seq', autoIncrement: true });
      if (!db.objectStoreNames.contains('products')) db.createObjectStore('products', { keyPath: 'chunk' });
    };
    return new IndexedDbBackend(await Done(request));
  }
  constructor(db) {
    this.db_ = db;
  }
  // Counts and the device are written with strict durability: "Contar" must not report a count
  // that a power cut can still take away.
  tx_(stores, mode) {
    return this.db_.transaction(stores, mode, { durability: mode === 'readwrite' ? 'strict' : 'default' });
  }
  async getMeta(key) {
    return Done(this.tx_('meta', 'readonly').objectStore('meta').get(key));
  }
  async putMeta(key, value) {
    const tx = this.tx_('meta', 'readwrite');
    tx.objectStore('meta').put(value, key);
    await Committed(tx);
  }
  async addCount(count) {
    const tx = this.tx_('counts', 'readwrite');
    const seq = Done(tx.objectStore('counts').add(count));
    await Committed(tx);
    return { ...count, seq: await seq };
  }
  // Reads and writes in one transaction, so two calls never plan from the same old state.
  async updateCounts(fn) {
    const tx = this.tx_(['counts', 'meta'], 'readwrite');
    const store = tx.objectStore('counts');
    const meta = tx.objectStore('meta');
    let result;
    meta.get('pending').onsuccess = got => {
      store.getAll().onsuccess = e => {
        const order = e.target.result.map(c => c.seq);
        const changes = fn(e.target.result, got.target.result ?? null);
        // Counts removed side by side in key order go in one range delete: a confirmed batch is
        // a run of the oldest counts, and 20,000 single deletes took two seconds.
        const removed = new Set(changes.remove);
        for (let i = 0; i < order.length; i++) {
          if (!removed.has(order[i])) continue;
          const first = order[i];
          while (i + 1 < order.length && removed.has(order[i + 1])) i++;
          store.delete(IDBKeyRange.bound(first, order[i]));
        }
        if (changes.pending === null) meta.delete('pending');
        else if (changes.pending !== undefined) meta.put(changes.pending, 'pending');
        result = changes.result;
      };
    };
    await Committed(tx);
    return result;
  }
  async productChunks() {
    return Done(this.tx_('products', 'readonly').objectStore('products').getAll());
  }
  async replaceProductChunks(chunks) {
    const tx = this.db_.transaction('products', 'readwrite', { durability: 'relaxed' });
    const store = tx.objectStore('products');
    store.clear();
    for (const chunk of chunks) store.put(chunk);
    await Committed(tx);
  }
}

// The store the page uses: IndexedDB when the browser lets it be opened, else memory (a private
// window of some browsers), with `persistent` false so the page can warn.
export async function OpenStore() {
  try {
    return { store: new HandheldStore(await IndexedDbBackend.Open()), persistent: true };
  } catch {
    return { store: new HandheldStore(new MemoryBackend()), persistent: false };
  }
}
