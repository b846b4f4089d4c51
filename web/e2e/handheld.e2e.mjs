// The phone handheld in a real browser (Debian's Chromium, headless, a fake camera filming an
// EAN-13), served from 127.0.0.1 with a stand-in for Quorvel PC's WebSocket: what the staff see
// and touch, the camera, IndexedDB across reloads, the service worker with the network off, and
// pairing, Carga and Descarga over a real socket.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { FakeQuorvel } from '../test/fake_quorvel.mjs';
import { LaunchChromium, MakeBarcodeVideo, PhoneContext, ServeHandheld } from './harness.mjs';
import { FillAndCount as Count, ListedCodes, PhoneCount, Ready, StatusAfter as StatusBecomes } from './phone_page.mjs';

const kFilmed = '7891000100103';
let dir, browser, site, quorvel;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'handheld-e2e-'));
  quorvel = new FakeQuorvel();
  [browser, site] = await Promise.all([
    LaunchChromium({ video: MakeBarcodeVideo(dir, kFilmed) }),
    ServeHandheld({ quorvel }),
  ]);
});
after(async () => {
  await browser?.close();
  await site?.Close();
  rmSync(dir, { recursive: true, force: true });
});

// A phone with nothing stored yet (each context is a browser profile of its own).
async function NewPhone(path = '') {
  const context = await browser.newContext(PhoneContext);
  const page = await context.newPage();
  page.on('pageerror', error => assert.fail(`page error: ${error.message}`));
  await page.goto(site.url + path);
  await Ready(page);
  return { context, page };
}

test('the counting screen: fields, buttons and status by their names', async () => {
  const { context, page } = await NewPhone();
  for (const label of ['Loja', 'Código', 'Quantidade']) assert.equal(await page.getByLabel(label, { exact: true }).count(), 1, label);
  assert.equal(await page.getByLabel('Quantidade').inputValue(), '1');
  for (const name of ['Escanear', 'Contar', 'Carga', 'Descarga']) {
    assert.ok(await page.getByRole('button', { name, exact: true }).isVisible(), name);
  }
  assert.equal(await page.getByRole('status').count(), 1);
  await context.close();
});

test('Contar refuses what the count table cannot hold, says why and keeps the focus', async () => {
  const { context, page } = await NewPhone();
  // [store, code, quantity, field that keeps the focus, reason]
  const cases = [
    ['', '789', '1', 'loja', /Informe a loja/],
    ['L0001', '789', '1', 'loja', /de 1 a 4 caracteres/],
    ['L1', '', '1', 'codigo', /Informe o código/],
    ['L1', '1'.repeat(21), '1', 'codigo', /de 1 a 20 caracteres/],
    ['L1', 'caixa☕', '1', 'codigo', /☕/],
    ['L1', '789', '1,5', 'quantidade', /número inteiro de 0 a 999999/],
    ['L1', '789', '1000000', 'quantidade', /número inteiro de 0 a 999999/],
    ['L1', '789', '-2', 'quantidade', /número inteiro/],
  ];
  for (const [store, code, quantity, field, reason] of cases) {
    const name = JSON.stringify([store, code, quantity]);
    await Count(page, store, code, quantity);
    assert.match(await page.getByRole('alert').textContent(), reason, name);
    assert.equal(await page.evaluate(() => document.activeElement.id), field, name);
    assert.deepEqual(await ListedCodes(page), [], name);
  }
  await Count(page, 'L1', 'Ação-7', '0');
  await page.waitForFunction(() => document.querySelectorAll('#counts li').length === 1);
  assert.equal(await page.getByRole('alert').textContent(), '');
  assert.equal(await page.getByLabel('Código').inputValue(), '');
  assert.equal(await page.getByLabel('Quantidade').inputValue(), '1');
  assert.equal(await page.getByLabel('Loja').inputValue(), 'L1');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'codigo');
  await context.close();
});

test('IndexedDB removes exactly the counts of the batch that went out, across pages', async () => {
  const { context, page } = await NewPhone();
  const seen = await page.evaluate(async () => {
    const { IndexedDbBackend, kCountsPerPage } = await import('/store.js');
    const backend = await IndexedDbBackend.Open('removal-test');
    const seqs = [];
    const Add = async code => seqs.push((await backend.addCount({ store: 'L1', code, quantity: 1 })).seq);
    for (let i = 0; i < 2 * kCountsPerPage + 3; i++) await Add(`C${i}`);
    const Left = async () => (await backend.readCounts()).counts.map(c => c.seq);
    const seen = {};
    // The batch ends inside the second page.
    const upTo = seqs[kCountsPerPage + 5];
    await backend.putMeta('pending', { batch: 'b1', upTo });
    seen.other = [await backend.removeBatch('b0'), (await Left()).length === seqs.length];
    seen.ours = [await backend.removeBatch('b1'), (await Left()).join() === seqs.filter(s => s > upTo).join()];
    seen.again = await backend.removeBatch('b1');
    // A batch of everything left, ending at the last page's end; the next count goes after it.
    await backend.putMeta('pending', { batch: 'b2', upTo: seqs.at(-1) });
    await backend.removeBatch('b2');
    seen.empty = (await Left()).length;
    await Add('next');
    seen.next = seqs.at(-1) - seqs.at(-2);
    return seen;
  });
  assert.deepEqual(seen, { other: [false, true], ours: [true, true], again: false, empty: 0, next: 1 });
  await context.close();
});

test('a phone of the first version keeps its counts, its unconfirmed batch and its products', async () => {
  const { context, page } = await NewPhone();
  const after = await page.evaluate(async () => {
    // The first version's database: a record per count, products as pairs.
    const Done = request => new Promise((resolve, reject) => { request.onsuccess = () => resolve(request.result); request.onerror = () => reject(request.error); });
    const open = indexedDB.open('upgrade-test', 1);
    open.onupgradeneeded = () => {
      const db = open.result;
      db.createObjectStore('meta');
      db.createObjectStore('counts', { keyPath: 'seq', autoIncrement: true });
      db.createObjectStore('products', { keyPath: 'chunk' });
    };
    const old = await Done(open);
    const tx = old.transaction(['meta', 'counts', 'products'], 'readwrite');
    for (const code of ['A', 'B', 'C']) tx.objectStore('counts').add({ store: 'L1', code, quantity: 2, at: 1 });
    // Counts 1..5 went out and 4 and 5 were since removed: the batch names seq 5.
    tx.objectStore('meta').put({ batch: 'lote-1', upTo: 5 }, 'pending');
    tx.objectStore('meta').put({ name: 'Loja 1', secret: 'AAAA' }, 'device');
    tx.objectStore('products').put({ chunk: 0, items: [['789', 'PÃO €'], ['1', '']] });
    await new Promise(resolve => { tx.oncomplete = resolve; });
    old.close();

    const { HandheldStore, IndexedDbBackend } = await import('/store.js');
    const store = new HandheldStore(await IndexedDbBackend.Open('upgrade-test'));
    const counts = await store.Counts();
    const next = await store.AddCount({ store: 'L1', code: 'D', quantity: 1 });
    return {
      counts: counts.map(c => [c.seq, c.code, c.batch]),
      next: next.seq,
      resent: (await store.BeginUnload()).batch,
      device: (await store.Device()).name,
      products: [...(await store.Products())],
    };
  });
  assert.deepEqual(after, {
    counts: [[1, 'A', 'lote-1'], [2, 'B', 'lote-1'], [3, 'C', 'lote-1']],
    next: 6,
    resent: 'lote-1',
    device: 'Loja 1',
    products: [['789', 'PÃO €'], ['1', '']],
  });
  await context.close();
});

test('Escanear reads the barcode the camera films into Código', async () => {
  const { context, page } = await NewPhone();
  await page.getByRole('button', { name: 'Escanear' }).click();
  await page.waitForFunction(() => document.getElementById('codigo').value !== '', null, { timeout: 20000 });
  assert.equal(await page.getByLabel('Código').inputValue(), kFilmed);
  // The camera is closed and released once the code is read.
  assert.equal(await page.locator('#camera').evaluate(d => d.open), false);
  assert.equal(await page.locator('#camera-video').evaluate(v => v.srcObject), null);
  await context.close();
});

test('counts survive a reload, and with the network off the app still opens and counts', async () => {
  const { context, page } = await NewPhone();
  await page.evaluate(() => navigator.serviceWorker.ready);
  // Each count listed before the next is typed: Contar clears the fields when its count is kept.
  await PhoneCount(page, 'L1', 'A1', '3');
  await PhoneCount(page, 'L1', 'B2', '4');
  await page.waitForFunction(() => document.querySelectorAll('#counts li').length === 2);
  await page.reload();
  await Ready(page);
  assert.deepEqual(await ListedCodes(page), ['B2', 'A1']);
  assert.equal(await page.getByLabel('Loja').inputValue(), 'L1');

  await context.setOffline(true);
  await page.reload();
  await Ready(page);
  assert.deepEqual(await ListedCodes(page), ['B2', 'A1']);
  await PhoneCount(page, 'L1', 'C3', '5');
  await page.waitForFunction(() => document.querySelectorAll('#counts li').length === 3);
  // The camera works offline too: the reader and its .wasm come from the cache.
  await page.getByRole('button', { name: 'Escanear' }).click();
  await page.waitForFunction(() => document.getElementById('codigo').value !== '', null, { timeout: 20000 });
  assert.equal(await page.getByLabel('Código').inputValue(), kFilmed);
  // Descarga offline says so and keeps the counts.
  await page.getByRole('button', { name: 'Descarga' }).click();
  assert.match(await StatusBecomes(page, /^(?!Descarga)(?!Conectando).+/), /Sem conexão|não foi pareado/);
  assert.equal((await ListedCodes(page)).length, 3);
  await context.close();
});

test('pairing, Carga with descriptions, and Descarga over the socket', async () => {
  quorvel.products = [['7891000100103', 'CAFE TORRADO 500G'], ['7891000100110', 'AÇÚCAR REFINADO 1KG']];
  const { context, page } = await NewPhone(`#pair=${quorvel.Token('Coletor 07')}`);
  assert.match(await StatusBecomes(page, /pareado/), /^Aparelho pareado: Coletor 07$/);
  assert.equal(new URL(page.url()).hash, '');
  assert.match(await page.locator('#device').textContent(), /Coletor 07/);

  await page.getByRole('button', { name: 'Carga', exact: true }).click();
  assert.equal(await StatusBecomes(page, /encerrada|falhou|Sem conexão/), 'Sincronização encerrada');
  await page.getByLabel('Código').fill('7891000100110');
  assert.equal(await page.locator('#descricao').textContent(), 'AÇÚCAR REFINADO 1KG');
  await page.getByLabel('Código').fill('123');
  assert.equal(await page.locator('#descricao').textContent(), 'Produto não cadastrado');

  await PhoneCount(page, 'L2', '123', '2');
  await PhoneCount(page, 'L2', '7891000100103', '12');
  await page.waitForFunction(() => document.querySelectorAll('#counts li').length === 2);
  // The products and the device were stored: a reload still knows them.
  await page.reload();
  await Ready(page);
  await page.getByLabel('Código').fill('7891000100103');
  assert.equal(await page.locator('#descricao').textContent(), 'CAFE TORRADO 500G');

  // The answer to the first Descarga is lost; after a reload the same batch goes again.
  const before = quorvel.unloads.length;
  quorvel.script.push('drop');
  await page.getByRole('button', { name: 'Descarga' }).click();
  assert.match(await StatusBecomes(page, /caiu|encerrada/), /caiu/);
  await page.reload();
  await Ready(page);
  assert.equal(await page.locator('#counts li.sent').count(), 2);
  await page.getByRole('button', { name: 'Descarga' }).click();
  assert.equal(await StatusBecomes(page, /encerrada|falhou|caiu|Sem conexão|recusou/), 'Sincronização encerrada');
  const sent = quorvel.unloads.slice(before);
  assert.equal(sent.length, 2);
  assert.equal(sent[1].batch, sent[0].batch);
  for (const unload of sent) assert.deepEqual(unload.items, [['L2', '123', 2], ['L2', '7891000100103', 12]]);
  await page.waitForFunction(() => document.querySelectorAll('#counts li').length === 0);

  // Revoked on Quorvel PC: the phone is told to pair again.
  await page.reload();
  await Ready(page);
  quorvel.Revoke('Coletor 07');
  await page.getByRole('button', { name: 'Carga', exact: true }).click();
  assert.match(await StatusBecomes(page, /recusou/), /pareie o aparelho de novo/);
  assert.deepEqual(quorvel.violations, []);
  await context.close();
});
