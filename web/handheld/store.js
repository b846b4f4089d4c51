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
// Counts are kept in pages of up to kCountsPerPage counts, one array per field: IndexedDB pays for
// every record it reads (20,000 counts of a record each took a fifth of a second to read, their
// pages a twentieth of that), and Contar still writes its count durably in one transaction that
// rewrites the last page. A page's key is the seq of the first count it was made with; all its
// counts come before the next page's key, so a batch's whole pages are known by their keys alone.
//
// Products are kept as the frames of the load that brought them (protocol.js ReadProductsFrame):
// one record per product made a load of 100,000 products a hundred times slower to write. They
// are indexed (products.js) once at start, and replaced whole only when a load has ended well.
//
// Every call is async and may run beside others: each backend call is one transaction.

import { ProductTable } from './products.js';
import { EncodeProductsFrame, InflateFrame, kMaxCountsPerSync, NewBatchId } from './protocol.js';

export const kCountsPerPage = 256;
const kDbName = 'quorvel';
// 1: a record per count in `counts`, products as arrays of pairs; 2: count pages, product frames.
const kDbVersion = 2;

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

// A page of counts (all with the same fields, the page's key in `page`) and back.
const kCountFields = ['seq', 'store', 'code', 'quantity', 'at'];
export function CountPage(page, counts) {
  const record = { page };
  for (const field of kCountFields) record[field] = counts.map(c => c[field]);
  return record;
}
export function PageCounts(record) {
  return record.seq.map((seq, i) => ({
    seq, store: record.store[i], code: record.code[i], quantity: record.quantity[i], at: record.at[i],
  }));
}

// The store's calls, over a backend with these primitives (each one atomic):
//   getMeta(key) / putMeta(key, value)
//   addCount(count) -> the count with its `seq` (ascending in the order counts are made)
//   readCounts() -> {counts: all counts by seq, pending: the batch record or null}
//   planCounts(fn):   fn(all counts by seq, the batch record or null) returns {pending, result};
//                     keeps pending as the batch record (null: none) and resolves to result
//   removeBatch(batch): when the batch record names batch, removes it and the counts it names
//                     (seq up to its upTo) and resolves to true; else to false
//   productFrames() -> [ArrayBuffer] / replaceProductFrames(frames)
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
    const { counts, pending } = await this.backend_.readCounts();
    return WithBatch(counts, pending);
  }

  // {batch, counts, resent} to send now, or null when there is nothing at all to send.
  async BeginUnload(max = kMaxCountsPerSync) {
    return this.backend_.planCounts((all, pending) => {
      const plan = PlanUnload(all, pending, max);
      if (!plan) return { pending: null, result: null };
      return { pending: plan.pending, result: { batch: plan.batch, counts: plan.counts, resent: plan.resent } };
    });
  }
  // Quorvel PC has the counts of batch safe: removes exactly those; resolves to whether batch was
  // the one that went out.
  async FinishUnload(batch) {
    return this.backend_.removeBatch(batch);
  }
  async HasUnconfirmedBatch() {
    const { counts, pending } = await this.backend_.readCounts();
    return pending != null && counts.some(c => c.seq <= pending.upTo);
  }

  // The product table (products.js ProductTable: get, has, size like a Map).
  async Products() {
    const products = new ProductTable();
    for (const frame of await this.backend_.productFrames()) products.Add(await InflateFrame(frame));
    return products;
  }
  // Replaces the whole product table with the products frames of a load.
  async ReplaceProducts(frames) {
    await this.backend_.replaceProductFrames(frames);
  }
}

// The backend for tests and for a browser without IndexedDB (nothing survives a reload then).
export class MemoryBackend {
  constructor() {
    this.meta_ = new Map();
    this.counts_ = new Map();
    this.next_seq_ = 1;
    this.frames_ = [];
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
  async readCounts() {
    return {
      counts: [...this.counts_.values()].sort((a, b) => a.seq - b.seq).map(c => ({ ...c })),
      pending: structuredClone(this.meta_.get('pending') ?? null),
    };
  }
  async planCounts(fn) {
    const { counts, pending } = await this.readCounts();
    const changes = fn(counts, pending);
    this.meta_.set('pending', structuredClone(changes.pending));
    return changes.result;
  }
  async removeBatch(batch) {
    const pending = this.meta_.get('pending');
    if (!pending || pending.batch !== batch) return false;
    for (const seq of [...this.counts_.keys()]) if (seq <= pending.upTo) this.counts_.delete(seq);
    this.meta_.delete('pending');
    return true;
  }
  async productFrames() {
    return structuredClone(this.frames_);
  }
  async replaceProductFrames(frames) {
    this.frames_ = structuredClone(frames);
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

// IndexedDB: object stores meta (out-of-line keys: the device, the last store, the batch record
// `pending` and `nextSeq`, the seq the next count gets), countPages (key `page`, ascending with the
// counts' order; CountPage records) and products (key `chunk`: {chunk, frame}).
export class IndexedDbBackend {
  static async Open(name = kDbName) {
    const request = indexedDB.open(name, kDbVersion);
    request.onupgradeneeded = event => {
      const db = request.result;
      const tx = request.transaction;
      if (!db.objectStoreNames.contains('meta')) db.createObjectStore('meta');
      if (!db.objectStoreNames.contains('products')) db.createObjectStore('products', { keyPath: 'chunk' });
      if (!db.objectStoreNames.contains('countPages')) db.createObjectStore('countPages', { keyPath: 'page' });
      if (event.oldVersion === 1) Upgrade1To2(db, tx);
    };
    return new IndexedDbBackend(await Done(request));
  }
  constructor(db) {
    this.db_ = db;
    // A newer version of the app, open in another tab, waits for this connection to close
    // before it upgrades the database; this tab's next call then fails and says so.
    db.onversionchange = () => db.close();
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
    const tx = this.tx_(['countPages', 'meta'], 'readwrite');
    const pages = tx.objectStore('countPages');
    const meta = tx.objectStore('meta');
    let stored;
    meta.get('nextSeq').onsuccess = got => {
      pages.openCursor(null, 'prev').onsuccess = e => {
        const last = e.target.result?.value;
        stored = { ...count, seq: got.target.result ?? 1 };
        if (last && last.seq.length < kCountsPerPage) {
          for (const field of kCountFields) last[field].push(stored[field]);
          pages.put(last);
        } else {
          pages.put(CountPage(stored.seq, [stored]));
        }
        meta.put(stored.seq + 1, 'nextSeq');
      };
    };
    await Committed(tx);
    return stored;
  }
  async readCounts() {
    const tx = this.tx_(['countPages', 'meta'], 'readonly');
    const [records, pending] = await Promise.all([
      Done(tx.objectStore('countPages').getAll()), Done(tx.objectStore('meta').get('pending')),
    ]);
    return { counts: records.flatMap(PageCounts), pending: pending ?? null };
  }
  // Reads and writes in one transaction, so two calls never plan from the same old state.
  async planCounts(fn) {
    const tx = this.tx_(['countPages', 'meta'], 'readwrite');
    const meta = tx.objectStore('meta');
    let result;
    meta.get('pending').onsuccess = got => {
      tx.objectStore('countPages').getAll().onsuccess = e => {
        const changes = fn(e.target.result.flatMap(PageCounts), got.target.result ?? null);
        if (changes.pending === null) meta.delete('pending');
        else meta.put(changes.pending, 'pending');
        result = changes.result;
      };
    };
    await Committed(tx);
    return result;
  }
  // The batch's counts are the oldest, up to upTo: the pages whose key is at most upTo, all of
  // them whole but the last, which may hold later counts too and is written without the batch's.
  async removeBatch(batch) {
    const tx = this.tx_(['countPages', 'meta'], 'readwrite');
    const pages = tx.objectStore('countPages');
    const meta = tx.objectStore('meta');
    let ours = false;
    meta.get('pending').onsuccess = got => {
      const pending = got.target.result;
      if (!pending || pending.batch !== batch) return;
      ours = true;
      meta.delete('pending');
      pages.getAllKeys(IDBKeyRange.upperBound(pending.upTo)).onsuccess = e => {
        const keys = e.target.result;
        if (keys.length === 0) return;
        const last = keys.at(-1);
        if (keys.length > 1) pages.delete(IDBKeyRange.upperBound(last, true));
        pages.get(last).onsuccess = lastPage => {
          const kept = PageCounts(lastPage.target.result).filter(c => c.seq > pending.upTo);
          if (kept.length) pages.put(CountPage(last, kept));
          else pages.delete(last);
        };
      };
    };
    await Committed(tx);
    return ours;
  }
  async productFrames() {
    const chunks = await Done(this.tx_('products', 'readonly').objectStore('products').getAll());
    return chunks.map(chunk => chunk.frame);
  }
  async replaceProductFrames(frames) {
    const tx = this.db_.transaction('products', 'readwrite', { durability: 'relaxed' });
    const store = tx.objectStore('products');
    store.clear();
    frames.forEach((frame, chunk) => store.put({ chunk, frame }));
    await Committed(tx);
  }
}

// The first version kept a record per count in `counts` (key `seq`, auto-increment) and products
// as {chunk, items: [[code, description]...]}. Inside the upgrade's own transaction (all or
// nothing) the counts move into pages with their seq (the batch record names them by it), the
// next seq is past every seq the batch record can name, and the products become frames.
function Upgrade1To2(db, tx) {
  const meta = tx.objectStore('meta');
  const products = tx.objectStore('products');
  products.getAll().onsuccess = e => {
    products.clear();
    e.target.result.forEach(({ chunk, items }) => products.put({ chunk, frame: EncodeProductsFrame(items) }));
  };
  meta.get('pending').onsuccess = got => {
    tx.objectStore('counts').getAll().onsuccess = e => {
      const counts = e.target.result;
      const pages = tx.objectStore('countPages');
      for (let i = 0; i < counts.length; i += kCountsPerPage) {
        const page = counts.slice(i, i + kCountsPerPage);
        pages.put(CountPage(page[0].seq, page));
      }
      const last = Math.max(counts.at(-1)?.seq ?? 0, got.target.result?.upTo ?? 0);
      meta.put(last + 1, 'nextSeq');
      db.deleteObjectStore('counts');
    };
  };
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
