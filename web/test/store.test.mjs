// The store's rules for batches and products, over the in-memory backend (the browser tests run
// the same calls over IndexedDB).
import './webcrypto.mjs';
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { EncodeProductsFrame } from '../handheld/protocol.js';
import { HandheldStore, MemoryBackend, PlanUnload } from '../handheld/store.js';

test('a batch takes the oldest counts in none, up to the limit, and is kept until confirmed', async () => {
  const store = new HandheldStore(new MemoryBackend());
  for (const code of ['A', 'B', 'C']) await store.AddCount({ store: 'L1', code, quantity: 1 });
  const first = await store.BeginUnload(2);
  assert.deepEqual(first.counts.map(c => c.code), ['A', 'B']);
  assert.equal(first.resent, false);
  // Unconfirmed: asked again, the same batch, even with a new count waiting.
  await store.AddCount({ store: 'L1', code: 'D', quantity: 1 });
  const again = await store.BeginUnload(2);
  assert.deepEqual([again.batch, again.resent, again.counts.map(c => c.code)], [first.batch, true, ['A', 'B']]);
  // Confirming another batch removes nothing.
  assert.equal(await store.FinishUnload('someone-else'), false);
  assert.equal((await store.Counts()).length, 4);
  assert.equal(await store.FinishUnload(first.batch), true);
  assert.deepEqual((await store.Counts()).map(c => c.code), ['C', 'D']);
  const next = await store.BeginUnload(2);
  assert.notEqual(next.batch, first.batch);
  assert.deepEqual(next.counts.map(c => c.code), ['C', 'D']);
  assert.equal(await store.FinishUnload(next.batch), true);
  assert.equal(await store.BeginUnload(2), null);
});

test('PlanUnload sends the unconfirmed batch again while any of it is left', () => {
  const counts = [{ seq: 3, code: 'C' }, { seq: 5, code: 'E' }, { seq: 9, code: 'I' }];
  const resent = PlanUnload(counts, { batch: 'x', upTo: 5 }, 10, () => 'new');
  assert.deepEqual([resent.batch, resent.resent, resent.counts.map(c => c.code)], ['x', true, ['C', 'E']]);
  // Its counts gone (confirmed by another tab), the record is stale: a new batch.
  const fresh = PlanUnload(counts.slice(2), { batch: 'x', upTo: 5 }, 10, () => 'new');
  assert.deepEqual([fresh.batch, fresh.pending, fresh.counts.map(c => c.code)], ['new', { batch: 'new', upTo: 9 }, ['I']]);
  assert.equal(PlanUnload([], null), null);
});

test('products are kept as the frames that brought them and read back whole', async () => {
  const store = new HandheldStore(new MemoryBackend());
  const items = Array.from({ length: 2001 }, (_, i) => [`C${i}`, `D${i}`]);
  // A code seen twice keeps the later description, as the table read in order does.
  await store.ReplaceProducts([EncodeProductsFrame(items.slice(0, 2000)), EncodeProductsFrame([...items.slice(2000), ['C0', 'NOVO']])]);
  const products = await store.Products();
  assert.equal(products.size, 2002);
  assert.equal(products.get('C0'), 'NOVO');
  assert.equal(products.get('C2000'), 'D2000');
  await store.ReplaceProducts([]);
  assert.equal((await store.Products()).size, 0);
});
