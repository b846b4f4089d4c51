// A phone's day against the real Quorvel PC, in Debian's Chromium: paired with the link of
// quorvel-devices, a Carga of the product file dropped into a repository, a barcode read by the
// camera and counted, more counts with the network off and the page reloaded offline (the
// service worker serves it), a Descarga back online, and every count once in each of the day's
// exports. Then the device is revoked and its next HotSync refused.
// usage: node --test phone_end_to_end.e2e.mjs   (QPC_BIN: the folder of quorvel-pc and quorvel-devices)
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { LaunchChromium, MakeBarcodeVideo, PhoneContext } from './harness.mjs';
import { ListedCodes, PhoneCount, Ready, StatusAfter } from './phone_page.mjs';
import { QuorvelPc, SaveStore } from './quorvel_pc.mjs';

const kProducts = [
  ['7891000100103', 'CAFE TORRADO 500G'],
  ['7891000100110', 'ACUCAR REFINADO 1KG'],
  ['7891000100127', 'ARROZ TIPO 1 5KG'],
  ['7891000100134', 'FEIJAO CARIOCA 1KG'],
];
const kFilmed = kProducts[0][0];
let pc, browser, videoDir;

before(async () => {
  pc = await QuorvelPc.Create();
  pc.DropProducts(kProducts);
  assert.ok(await pc.Start(), pc.log);
  videoDir = mkdtempSync(join(tmpdir(), 'phone-e2e-'));
});
after(async () => {
  await browser?.close();
  await pc?.Stop();
  pc?.Remove();
  if (videoDir) rmSync(videoDir, { recursive: true, force: true });
});

test('pair, load, scan, count offline, unload: every count once in every export', async () => {
  const link = pc.Pair('Celular');
  browser = await LaunchChromium({ video: MakeBarcodeVideo(videoDir, kFilmed), spki: pc.Spki() });
  const context = await browser.newContext(PhoneContext);
  const page = await context.newPage();
  page.on('pageerror', error => assert.fail(`page error: ${error.message}`));
  await page.goto(link);
  await Ready(page);
  assert.equal(await StatusAfter(page, /pareado|recusado|Sem conexão/), 'Aparelho pareado: Celular');

  await page.getByRole('button', { name: 'Carga', exact: true }).click();
  assert.equal(await StatusAfter(page, /encerrada|falhou|caiu|Sem conexão|recusou/), 'Sincronização encerrada');

  await page.getByLabel('Loja').fill('L1');
  await page.getByRole('button', { name: 'Escanear' }).click();
  await page.waitForFunction(() => document.getElementById('codigo').value !== '', null, { timeout: 20000 });
  assert.equal(await page.getByLabel('Código').inputValue(), kFilmed);
  assert.equal(await page.locator('#descricao').textContent(), kProducts[0][1]);
  await page.getByLabel('Quantidade').fill('12');
  await page.getByRole('button', { name: 'Contar' }).click();
  await page.waitForFunction(() => document.querySelectorAll('#counts li').length === 1);

  // The app shell must be cached before the network goes.
  await page.evaluate(() => navigator.serviceWorker.ready);
  await context.setOffline(true);
  const offline = [['L1', kProducts[1][0], 5], ['L2', kProducts[2][0], 40], ['L2', '7890000999999', 3]];
  for (const [store, code, quantity] of offline) await PhoneCount(page, store, code, quantity);
  await page.reload();
  await Ready(page);
  const all = [['L1', kFilmed, 12], ...offline];
  assert.deepEqual((await ListedCodes(page)).sort(), all.map(c => c[1]).sort());

  await context.setOffline(false);
  await page.getByRole('button', { name: 'Descarga' }).click();
  assert.equal(await StatusAfter(page, /encerrada|falhou|caiu|Sem conexão|recusou/), 'Sincronização encerrada');
  assert.deepEqual(await ListedCodes(page), []);

  const exported = pc.Exports();
  const expected = all.map(([s, c, q]) => `${s}|${c}|${q}`).sort();
  for (const format of ['TXT', 'CSV', 'DBF']) assert.deepEqual(exported[format], expected, format);
  assert.deepEqual(exported.SAVE, all.map(([s, c, q]) => `${SaveStore(s)}|${c}|${q}`).sort(), 'SAVE');

  // Revoked while its page is open: the very next HotSync is refused, and so is a new connection.
  pc.Devices('revoke', 'Celular');
  for (const button of ['Carga', 'Descarga']) {
    await page.getByRole('button', { name: button, exact: true }).click();
    assert.match(await StatusAfter(page, /encerrada|falhou|caiu|Sem conexão|recusou|inesperada/), /recusou este aparelho.*pareie o aparelho de novo/, button);
  }
  await context.close();
});
