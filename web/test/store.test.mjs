// The store's rules for batches and products, over the in-memory backend (the browser tests run
// the same calls over IndexedDB).
import './webcrypto.mjs';
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { HandheldStore, kProductChunk, MemoryBackend, PlanUnload } from '../handheld/store.js';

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
  assert.equal(await store.FinishUnload('someone-else'), 0);
  assert.equal(await store.FinishUnload(first.batch), 2);
  const next = await store.BeginUnload(2);
  assert.notEqual(next.batch, first.batch);
  assert.deepEqual(next.counts.map(c => c.code), ['C', 'D']);
  assert.equal(await store.FinishUnload(next.batch), 2);
  assert.equal(await store.BeginUnload(2), null);
});

test('PlanUnload never mixes a sent batch with new counts', () => {
  const counts = [
    { seq: 1, code: 'A', batch: null },
    { seq: 2, code: 'B', batch: 'x' },
    { seq: 3, code: 'C', batch: null },
    { seq: 4, code: 'D', batch: 'x' },
  ];
  const plan = PlanUnload(counts, 10, () => 'new');
  assert.deepEqual([plan.batch, plan.counts.map(c => c.code), plan.assign], ['x', ['B', 'D'], []]);
});

test('products are kept in chunks and read back whole', async () => {
  const backend = new MemoryBackend();
  const store = new HandheldStore(backend);
  const items = Array.from({ length: 2 * kProductChunk + 1 }, (_, i) => [`C${i}`, `D${i}`]);
  await store.ReplaceProducts(items);
  assert.deepEqual((await backend.productChunks()).map(c => c.items.length), [kProductChunk, kProductChunk, 1]);
  assert.deepEqual([...(await store.Products())], items);
  await store.ReplaceProducts([]);
  assert.equal((await store.Products()).size, 0);
});
