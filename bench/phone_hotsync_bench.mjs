// A load of 100,000 products into the phone and an unload of 20,000 counts from it, through
// headless Chromium running the phone application served by the release Quorvel PC (the app
// really storing them in IndexedDB and really sending them over its WebSocket), against the same
// HotSyncs of the `hotsync` stand-in for the old handheld in the same run and the same Quorvel PC.
// Each time runs from the button (or `hotsync sync`) to the HotSync's end as the staff see it, and
// an unload on until its exports are written; the best of `runs` each. Goal: the phone within 3x the stand-in.
// The phone's time is taken inside the page, from the button's click to the status line's change
// (a MutationObserver), so that it holds no round trip of the test driver.
//
// The 20,000 counts are put into the phone's IndexedDB through the app's own store module
// (store.js AddCount, the call Contar makes) from page.evaluate, not by 20,000 clicks; the
// stand-in's count table is written by make_count_table.py. Both hold the same counts.
// usage: node phone_hotsync_bench.mjs BIN-FOLDER [PRODUCTS] [COUNTS]
import { execFileSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { LaunchChromium, PhoneContext } from '../web/e2e/harness.mjs';
import { Ready, StatusAfter } from '../web/e2e/phone_page.mjs';
import { QuorvelPc } from '../web/e2e/quorvel_pc.mjs';

const [bin, products = 100000, counts = 20000] = process.argv.slice(2);
const runs = Number(process.env.QPC_BENCH_RUNS ?? 3);
const kDone = 'Sincronização encerrada';
const kEnded = /encerrada|falhou|caiu|Sem conexão|recusou|ocupado|parou de responder|inesperada|Erro/;

const pc = await QuorvelPc.Create({ bin });
let browser;
try {
  pc.DropProducts(Array.from({ length: Number(products) }, (_, i) => [String(7890000000000 + i * 7), `PRODUTO DE TESTE NUMERO ${i}`]));
  if (!(await pc.Start())) throw new Error(`Quorvel PC did not start:\n${pc.log}`);
  const hotsync = (...args) => execFileSync(join(bin, 'hotsync'), args, { env: pc.env, encoding: 'utf8' });
  const device = join(pc.wine, 'hotsync', 'devices', 'Bench');
  hotsync('user', 'add', 'Bench');
  const countTable = join(pc.run, 'COUNTS.DBF');
  execFileSync('python3', [join(import.meta.dirname, 'make_count_table.py'), countTable, String(counts)]);

  // The product file is imported by the first load, untimed; the timed ones send the table.
  hotsync('handheld', '--user', 'Bench', 'request', 'load');
  hotsync('sync', '--user', 'Bench');

  browser = await LaunchChromium({ spki: pc.Spki() });
  const page = await (await browser.newContext(PhoneContext)).newPage();
  await page.goto(pc.Pair('Bench-Celular'));
  await Ready(page);
  if (await StatusAfter(page, /pareado|recusado|Sem conexão/) !== 'Aparelho pareado: Bench-Celular') throw new Error('pairing failed');

  const Time = async body => {
    const start = performance.now();
    await body();
    return (performance.now() - start) / 1000;
  };
  // An unload is timed until its four exports are written and the ledger owes nothing: the
  // stand-in's `hotsync sync` ends before Quorvel PC exports, the phone's end comes after.
  const kExports = [['TXT', 'IE'], ['CSV', 'IE'], ['DBF', 'IE'], ['SAVE', 'IN']];
  const ExportFiles = () => kExports.map(([folder, prefix]) => readdirSync(join(pc.run, folder)).filter(f => f.startsWith(prefix)).length);
  const Exported = async before => {
    for (;;) {
      const now = ExportFiles();
      const owed = readdirSync(join(pc.run, 'DBF')).some(f => /^LOTE.*\.DBF$/i.test(f));
      if (!owed && now.every((n, i) => n > before[i])) return;
      await new Promise(done => setTimeout(done, 5));
    }
  };
  // Seconds from the button's click to the HotSync's end on the status line.
  const Phone = async button => {
    const { ms, status } = await page.evaluate(({ button, ended }) => new Promise(resolve => {
      const line = document.querySelector('[role=status]');
      const pressed = [...document.querySelectorAll('button')].find(b => b.textContent.trim() === button);
      let start = 0;
      const observer = new MutationObserver(() => {
        if (!new RegExp(ended).test(line.textContent)) return;
        observer.disconnect();
        resolve({ ms: performance.now() - start, status: line.textContent });
      });
      observer.observe(line, { childList: true, characterData: true, subtree: true });
      start = performance.now();
      pressed.click();
    }), { button, ended: kEnded.source });
    if (status !== kDone) throw new Error(`phone ${button}: ${status}\n${pc.log}`);
    return ms / 1000;
  };
  const best = { phoneLoad: Infinity, standinLoad: Infinity, phoneUnload: Infinity, standinUnload: Infinity };
  for (let i = 0; i < runs; i++) {
    best.phoneLoad = Math.min(best.phoneLoad, await Phone('Carga'));
    const held = await page.evaluate(() => document.getElementById('products-info').textContent);
    if (!held.includes(Number(products).toLocaleString('pt-BR'))) throw new Error(`the phone holds ${held}`);
    hotsync('handheld', '--user', 'Bench', 'request', 'load');
    best.standinLoad = Math.min(best.standinLoad, await Time(async () => hotsync('sync', '--user', 'Bench')));

    await page.evaluate(async ({ first, n }) => {
      const { OpenStore } = await import('/store.js');
      const { store } = await OpenStore();
      // The counts of make_count_table.py.
      const Count = i => {
        const code = (i * 7919) % 1000003;
        return { store: String(code % 37).padStart(2, '0'), code: String(code).padStart(13, '0'), quantity: i % 1000 };
      };
      for (let i = first; i < first + n; i++) await store.AddCount(Count(i));
    }, { first: 0, n: Number(counts) });
    let before = ExportFiles();
    const unloaded = await Phone('Descarga');
    // The phone is told its batch is safe after Quorvel PC wrote the exports: they are there.
    const late = await Time(() => Exported(before));
    best.phoneUnload = Math.min(best.phoneUnload, unloaded + late);
    if (await page.locator('#counts li').count() !== 0) throw new Error('the phone kept counts');

    execFileSync('cp', [countTable, join(device, 'CONTAGEM.DBF')]);
    hotsync('handheld', '--user', 'Bench', 'request', 'unload');
    before = ExportFiles();
    best.standinUnload = Math.min(best.standinUnload, await Time(async () => {
      hotsync('sync', '--user', 'Bench');
      await Exported(before);
    }));
  }
  // Both unloads of every run reached the exports.
  const lines = pc.Exports().TXT.length;
  if (lines !== 2 * runs * Number(counts)) throw new Error(`the SDF exports hold ${lines} counts, not ${2 * runs * counts}`);

  const row = (what, phone, standin) =>
    console.log(`  ${what.padEnd(28)} phone ${phone.toFixed(3).padStart(7)} s   stand-in ${standin.toFixed(3).padStart(7)} s   ratio ${(phone / standin).toFixed(2)} (goal <= 3)`);
  console.log(`phone HotSyncs in headless Chromium against the hotsync stand-in, best of ${runs}`);
  row(`load of ${products} products`, best.phoneLoad, best.standinLoad);
  row(`unload of ${counts} counts`, best.phoneUnload, best.standinUnload);
} finally {
  await browser?.close();
  await pc.Stop();
  pc.Remove();
}
