// Quorvel PC killed (SIGKILL, by the kill shim) right before each of its file steps (rename,
// unlink, truncate, sync, positioned write) in turn, from its start through a phone's Descarga
// and the exports after it, with one Chromium kept open across the restarts as a phone on the
// counter would be: for k = 1, 2, ... until the shim no longer fires, the phone holds new counts,
// Quorvel PC starts with the shim set to kill at step k, the staff press Descarga (it may end
// well, fail, or lose the connection), and Quorvel PC starts again without the shim, exports what
// its ledger owes, and takes Descarga until it ends well. Each round's counts have codes of their
// own, so a count exported twice shows.
//
// After every round: the day's exports hold every count made so far exactly once, in each of the
// four formats; and between the killed and the good HotSync the phone still held every count of
// the round unless the end naming its batch had arrived.
// usage: node --test phone_unload_kill.e2e.mjs   (QPC_BIN: quorvel-pc and quorvel-devices;
//        QPC_KILL_SHIM: the kill shim library)
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { LaunchChromium, PhoneContext } from './harness.mjs';
import { ListedCodes, Ready, StatusAfter } from './phone_page.mjs';
import { QuorvelPc, SaveStore } from './quorvel_pc.mjs';

const kShim = process.env.QPC_KILL_SHIM;
const kCountsPerRound = 20;
// A round takes 1 to 2 s in the ASan build on 2 cores and a Descarga has some 120 file steps:
// every one is tried. QPC_KILL_POINTS spreads fewer evenly, for a quick look.
const kMaxPoints = Number(process.env.QPC_KILL_POINTS ?? 1000);
// Whatever a Descarga ends with, once it has ended.
const kEnded = /encerrada|falhou|caiu|Sem conexão|recusou|ocupado|parou de responder|inesperada|Erro/;
let pc, browser;

before(async () => {
  assert.ok(kShim && existsSync(kShim), 'QPC_KILL_SHIM must name the kill shim library');
  pc = await QuorvelPc.Create();
  assert.ok(await pc.Start(), pc.log);
});
after(async () => {
  await browser?.close();
  await pc?.Stop();
  pc?.Remove();
});

const Sleep = ms => new Promise(done => setTimeout(done, ms));

// The shim's count of file steps so far in this start of Quorvel PC.
function Steps(file) {
  return existsSync(file) ? Number(readFileSync(file, 'utf8')) : 0;
}

// Waits until Quorvel PC is gone or has made no file step for half a second: what a Descarga sets off
// (the exports) runs on after the phone has its answer.
async function Settled(file) {
  let last = -1;
  for (let quiet = 0; quiet < 5 && pc.Running;) {
    const now = Steps(file);
    quiet = now === last ? quiet + 1 : 0;
    last = now;
    await Sleep(100);
  }
}

// Waits until the ledger owes no export: the batch tables (LOTE*.DBF) of the dBase folder are gone.
async function NothingOwed() {
  for (let i = 0; i < 600; i++) {
    if (!readdirSync(join(pc.run, 'DBF')).some(f => /^LOTE.*\.DBF$/i.test(f))) return;
    await Sleep(100);
  }
  assert.fail(`the counts the ledger owes were not exported:\n${pc.log}`);
}

async function Unload(page) {
  await page.getByRole('button', { name: 'Descarga' }).click();
  return StatusAfter(page, kEnded, 60000);
}

// Puts counts on the phone through the app's own store (what Contar does, without 20 clicks a
// round; the counting screen itself is covered by the end-to-end test), then shows them.
async function AddCounts(page, counts) {
  await page.evaluate(async counts => {
    const { OpenStore } = await import('/store.js');
    const { store } = await OpenStore();
    for (const [s, code, quantity] of counts) await store.AddCount({ store: s, code, quantity });
  }, counts);
  await page.reload();
  await Ready(page);
}

test('Quorvel PC killed at every file step of a phone\'s unload loses and doubles no count', { timeout: 15 * 60 * 1000 }, async () => {
  browser = await LaunchChromium({ spki: pc.Spki() });
  const page = await (await browser.newContext(PhoneContext)).newPage();
  await page.goto(pc.Pair('Celular'));
  await Ready(page);
  assert.equal(await StatusAfter(page, /pareado|recusado|Sem conexão/), 'Aparelho pareado: Celular');

  const counted = [];
  const stepsFile = join(pc.run, 'kill-steps');
  const shim = at => ({ LD_PRELOAD: kShim, KILL_AT: String(at), KILL_COUNT: stepsFile, ASAN_OPTIONS: `${process.env.ASAN_OPTIONS ?? ''}:verify_asan_link_order=0` });
  // The first round, with the shim counting only, learns how many file steps a round has; the
  // kill points are spread evenly only when there are more than kMaxPoints.
  let points = 0, step = 1, tried = 0;
  for (let at = 0; ; at = at === 0 ? 1 : at + step) {
    const round = Array.from({ length: kCountsPerRound }, (_, i) => [`L${i % 3 + 1}`, `K${at}-${i}`, (at * 31 + i) % 1000]);
    await AddCounts(page, round);
    counted.push(...round);
    const where = at === 0 ? 'the round without a kill' : `kill before file step ${at} of ${points}`;

    await pc.Stop();
    rmSync(stepsFile, { force: true });
    await pc.Start(shim(at));
    const status = await Unload(page);
    await Settled(stepsFile);
    const fired = !pc.Running;
    if (at === 0) {
      assert.ok(!fired && status === 'Sincronização encerrada', `${where}: ${status}\n${pc.log}`);
      points = Steps(stepsFile);
      step = Math.ceil(points / kMaxPoints);
    }
    const left = await ListedCodes(page);
    if (status !== 'Sincronização encerrada') {
      assert.deepEqual(left.sort(), round.map(c => c[1]).sort(), `${where}: the phone let counts go unconfirmed (${status})`);
    }

    await pc.Stop();
    assert.ok(await pc.Start(), `${where}: the restart failed\n${pc.log}`);
    await NothingOwed();
    for (let i = 0; i < 3 && (await ListedCodes(page)).length > 0; i++) {
      assert.equal(await Unload(page), 'Sincronização encerrada', `${where}: the Descarga after the restart\n${pc.log}`);
    }
    assert.deepEqual(await ListedCodes(page), [], `${where}: the phone still holds counts`);
    await NothingOwed();

    const exported = pc.Exports();
    const expected = counted.map(([s, c, q]) => `${s}|${c}|${q}`).sort();
    for (const format of ['TXT', 'CSV', 'DBF']) assert.deepEqual(exported[format], expected, `${where}: ${format}`);
    assert.deepEqual(exported.SAVE, counted.map(([s, c, q]) => `${SaveStore(s)}|${c}|${q}`).sort(), `${where}: SAVE`);
    pc.Collect();
    if (process.env.QPC_KILL_TRACE) console.log(`${where}: ${status} (fired: ${fired}) at ${new Date().toISOString()}`);
    if (at === 0) continue;
    if (!fired) break;
    tried++;
  }
  console.log(`kill points tried: ${tried} of ${points} file steps (every ${step}), and one past the last`);
});
