// HotSyncs of the phone against a stand-in server: pairing, loads, unloads, and above all that no
// count is lost or counted twice when answers go missing.
import './webcrypto.mjs';
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { HandheldStore, MemoryBackend } from '../handheld/store.js';
import { HotSyncClient, kDone } from '../handheld/sync.js';
import { FakeQuorvel, FakeSocketFactory } from './fake_quorvel.mjs';

function Count(store, code, quantity) {
  return { store, code, quantity };
}
const AsItems = counts => counts.map(c => [c.store, c.code, c.quantity]);

// A phone already paired with a fresh server, with its store and client.
async function PairedPhone(options = {}) {
  const server = new FakeQuorvel();
  const store = new HandheldStore(new MemoryBackend());
  const client = new HotSyncClient({ store, url: 'wss://pc/sync', openSocket: FakeSocketFactory(server, options), connectMs: 500, idleMs: 500 });
  const paired = await client.Pair(server.Token('Coletor 07'));
  assert.equal(paired.text, 'Aparelho pareado: Coletor 07');
  return { server, store, client };
}

test('pairing stores the device, and later connections prove it', async () => {
  const { server, store, client } = await PairedPhone();
  assert.equal((await store.Device()).name, 'Coletor 07');
  client.Close();
  assert.deepEqual(await client.Load(), { kind: 'done', text: kDone, products: 0 });
  assert.equal(server.connections, 2);
  // The same connection serves the next HotSync.
  assert.equal((await client.Unload()).kind, 'done');
  assert.equal(server.connections, 2);
  assert.deepEqual(server.violations, []);
});

test('an unload sends every count once, in order, in frames the server takes', async () => {
  const { server, store, client } = await PairedPhone();
  const counts = Array.from({ length: 4500 }, (_, i) => Count(`L${i % 3}`, `789${i}`, i % 1000));
  for (const c of counts) await store.AddCount(c);
  assert.deepEqual(await client.Unload(), { kind: 'done', text: kDone, sent: 4500 });
  assert.equal(server.unloads.length, 1);
  assert.deepEqual(server.unloads[0].items, AsItems(counts));
  assert.deepEqual(await store.Counts(), []);
  assert.deepEqual(server.violations, []);
});

test('a lost answer sends the same batch again, then the newer counts apart', async () => {
  const { server, store, client } = await PairedPhone();
  const first = [Count('L1', 'A', 1), Count('L1', 'B', 2), Count('L2', 'C', 3)];
  for (const c of first) await store.AddCount(c);
  server.script.push('drop');
  assert.equal((await client.Unload()).kind, 'lost');
  assert.equal((await store.Counts()).length, 3);
  // Counted after the drop: not part of the first batch.
  await store.AddCount(Count('L1', 'D', 4));
  assert.equal((await client.Unload()).kind, 'done');
  const [lost, again, newer] = server.unloads;
  assert.equal(again.batch, lost.batch);
  assert.deepEqual(again.items, AsItems(first));
  assert.notEqual(newer.batch, lost.batch);
  assert.deepEqual(newer.items, AsItems([Count('L1', 'D', 4)]));
  assert.equal(server.unloads.length, 3);
  assert.deepEqual(await store.Counts(), []);
  assert.deepEqual(server.violations, []);
});

test('counts made while an unload runs stay for the next one', async () => {
  const { server, store, client } = await PairedPhone();
  await store.AddCount(Count('L1', 'A', 1));
  server.onCounts = async () => {
    await store.AddCount(Count('L1', 'during', 5));
  };
  assert.equal((await client.Unload()).kind, 'done');
  assert.deepEqual((await store.Counts()).map(c => [c.code, c.batch]), [['during', null]]);
});

test('how an unload ends decides which counts stay', async () => {
  // [server's answer, outcome kind, text pattern, counts left, batch kept for a resend]
  const cases = [
    ['busy', 'busy', /ocupado/, 2, true],
    [{ fail: 'Pasta de exportação inacessível' }, 'failed', /Pasta de exportação inacessível/, 2, true],
    [{ failSafe: 'Exportação CSV falhou' }, 'failed', /Exportação CSV falhou/, 0, false],
    ['drop', 'lost', /caiu/, 2, true],
  ];
  for (const [answer, kind, text, left, kept] of cases) {
    const { server, store, client } = await PairedPhone();
    await store.AddCount(Count('L1', 'A', 1));
    await store.AddCount(Count('L1', 'B', 2));
    server.script.push(answer);
    const outcome = await client.Unload();
    const name = JSON.stringify(answer);
    assert.equal(outcome.kind, kind, name);
    assert.match(outcome.text, text, name);
    const remaining = await store.Counts();
    assert.equal(remaining.length, left, name);
    if (kept) {
      assert.equal((await client.Unload()).kind, 'done', name);
      assert.equal(server.unloads.at(-1).batch, remaining[0].batch, name);
    }
  }
});

test('a load replaces the products only when it ended well', async () => {
  const { server, store, client } = await PairedPhone();
  server.products = Array.from({ length: 2500 }, (_, i) => [String(7891000000000 + i), `PRODUTO ${i}`]);
  assert.equal((await client.Load()).kind, 'done');
  const products = await store.Products();
  assert.equal(products.size, 2500);
  assert.equal(products.get('7891000002499'), 'PRODUTO 2499');

  server.products = [['1', 'OUTRO']];
  const cases = [['busy', 'busy'], [{ fail: 'Arquivo de produtos ilegível' }, 'failed'], ['drop', 'lost'], [{ products: 2 }, 'failed']];
  for (const [answer, kind] of cases) {
    server.script.push(answer);
    assert.equal((await client.Load()).kind, kind, JSON.stringify(answer));
    assert.equal((await store.Products()).size, 2500, JSON.stringify(answer));
  }
  assert.equal((await client.Load()).kind, 'done');
  assert.deepEqual([...(await store.Products())], [['1', 'OUTRO']]);
});

test('without a way in, the phone says why', async () => {
  // Not paired.
  const server = new FakeQuorvel();
  const store = new HandheldStore(new MemoryBackend());
  const client = new HotSyncClient({ store, url: 'wss://pc/sync', openSocket: FakeSocketFactory(server), connectMs: 500 });
  assert.equal((await client.Load()).kind, 'unpaired');
  assert.equal(server.connections, 0);
  // A token the server does not know, and one that is not a token.
  assert.equal((await client.Pair('0'.repeat(32))).kind, 'refused');
  assert.equal((await client.Pair('not-a-token')).kind, 'refused');

  // Revoked after pairing: the server refuses the hello, and the text says to pair again.
  const phone = await PairedPhone();
  phone.client.Close();
  phone.server.Revoke('Coletor 07');
  const revoked = await phone.client.Unload();
  assert.equal(revoked.kind, 'revoked');
  assert.match(revoked.text, /pareie o aparelho de novo/);
  // Revoked while its connection is open: the next request is refused on it, and the counts stay.
  const open = await PairedPhone();
  await open.store.AddCount(Count('L1', 'A', 1));
  open.server.Revoke('Coletor 07');
  for (const HotSync of [() => open.client.Unload(), () => open.client.Load()]) {
    const outcome = await HotSync();
    assert.equal(outcome.kind, 'revoked');
    assert.match(outcome.text, /pareie o aparelho de novo/);
  }
  assert.equal((await open.store.Counts()).length, 1);

  // Nobody at the address.
  const offline = new HotSyncClient({ store: phone.store, url: 'wss://pc/sync', openSocket: FakeSocketFactory(server, { refuse: true }), connectMs: 500 });
  assert.equal((await offline.Load()).kind, 'offline');
});

test('a server that says something else is left, not trusted', async () => {
  const { server, store, client } = await PairedPhone();
  await store.AddCount(Count('L1', 'A', 1));
  const garbage = ['{"t":"products","items":[["1"]]}', '{"t":"welcome","device":"x"}', '{"t":"end","ok":"sim"}', 'oops'];
  for (const frame of garbage) {
    server.script.push({ raw: frame });
    const outcome = await client.Unload();
    assert.equal(outcome.kind, 'protocol', frame);
    assert.equal((await store.Counts()).length, 1, frame);
  }
  // Reconnected, the same batch goes again and is confirmed.
  assert.equal((await client.Unload()).kind, 'done');
  assert.equal(new Set(server.unloads.map(u => u.batch)).size, 1);
  assert.deepEqual(await store.Counts(), []);
});
