// The counting screen at a phone's size, with a few counts, for a person to look at:
//   node web/e2e/screenshot.mjs OUT.png
// The app is paired with and loaded from the stand-in server, as after a first Carga.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { FakeQuorvel } from '../test/fake_quorvel.mjs';
import { LaunchChromium, MakeBarcodeVideo, PhoneContext, ServeHandheld } from './harness.mjs';

const out = process.argv[2];
if (!out) {
  console.error('usage: node screenshot.mjs OUT.png');
  process.exit(2);
}
const dir = mkdtempSync(join(tmpdir(), 'handheld-shot-'));
const quorvel = new FakeQuorvel();
quorvel.products = [
  ['7891000100103', 'CAFE TORRADO 500G'],
  ['7891000100110', 'ACUCAR REFINADO 1KG'],
  ['7891000100127', 'ARROZ TIPO 1 5KG'],
  ['7891000100134', 'FEIJAO CARIOCA 1KG'],
];
const site = await ServeHandheld({ quorvel });
const browser = await LaunchChromium({ video: MakeBarcodeVideo(dir, '7891000100103') });
try {
  const context = await browser.newContext(PhoneContext);
  const page = await context.newPage();
  await page.goto(`${site.url}#pair=${quorvel.Token('Coletor 07')}`);
  await page.waitForFunction(() => /pareado/.test(document.querySelector('[role=status]').textContent));
  await page.getByRole('button', { name: 'Carga', exact: true }).click();
  await page.waitForFunction(() => document.querySelector('[role=status]').textContent === 'Sincronização encerrada');
  for (const [store, code, quantity] of [['L001', '7891000100103', '12'], ['L001', '7891000100110', '5'], ['L001', '7890000999999', '3']]) {
    await page.getByLabel('Loja').fill(store);
    await page.getByLabel('Código').fill(code);
    await page.getByLabel('Quantidade').fill(quantity);
    await page.getByRole('button', { name: 'Contar' }).click();
    await page.waitForFunction(c => document.querySelector('#counts .code')?.textContent === c, code);
  }
  await page.getByLabel('Código').fill('7891000100127');
  await page.getByLabel('Quantidade').fill('40');
  await page.getByLabel('Quantidade').focus();
  await page.screenshot({ path: resolve(out) });
  console.log(`Screenshot in ${resolve(out)}`);
} finally {
  await browser.close();
  await site.Close();
  rmSync(dir, { recursive: true, force: true });
}
