// The real Quorvel PC for the browser tests and the benchmark: a Windows environment of its own
// (the conduit registered, the program in its own folder with all four formats on, each into its
// own repository, as tools/hotsync/kill_test_lib.sh makes it), the program started and killed,
// quorvel-devices for pairing links, and the day's exports read back (the DBF files by dbfread).
//
//   const pc = await QuorvelPc.Create({ bin: 'build/asan/bin' });
//   await pc.Start();                        // waits until support is active and phones served
//   const link = pc.Pair('Celular');         // https://127.0.0.1:PORT/#pair=TOKEN
//   ... LaunchChromium({ spki: pc.Spki() }) ...
//   pc.Exports();                            // {TXT, CSV, DBF, SAVE}: count lines per format
//   await pc.Stop(); pc.Remove();
//
// The ports are chosen once, free on 127.0.0.1, and kept across restarts: the phone's storage
// belongs to the origin, port included, so a phone must find Quorvel PC where it left it.
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

// The lines Quorvel PC logs once its HotSync support is active and once the phones are served.
const kActive = '> Aguardando o acionamento';
const kServed = '> Celulares atendidos em https://';
// The day's export files: repository folder and name prefix.
const kExportFiles = [['TXT', 'IE'], ['CSV', 'IE'], ['DBF', 'IE'], ['SAVE', 'IN']];

async function FreePort() {
  const server = createServer();
  await new Promise(done => server.listen(0, '127.0.0.1', done));
  const { port } = server.address();
  await new Promise(done => server.close(done));
  return port;
}

export class QuorvelPc {
  // bin: the folder with quorvel-pc and quorvel-devices (QPC_BIN, else the ASan build).
  static async Create({ bin = process.env.QPC_BIN ?? resolve(import.meta.dirname, '../../build/asan/bin') } = {}) {
    const run = mkdtempSync(join(tmpdir(), 'quorvel-pc-'));
    return new QuorvelPc(bin, run, await FreePort(), await FreePort());
  }

  constructor(bin, run, port, httpPort) {
    this.bin = resolve(bin);
    this.run = run;
    this.port = port;
    this.origin = `https://127.0.0.1:${port}`;
    this.wine = join(run, 'wine');
    this.log = '';
    this.process_ = null;
    this.collections_ = 0;
    for (const folder of ['app', 'TXT', 'CSV', 'DBF', 'SAVE', 'wine/drive_c/Palm']) mkdirSync(join(run, folder), { recursive: true });
    writeFileSync(join(this.wine, 'user.reg'), [
      'WINE REGISTRY Version 2', '',
      '[Software\\\\U.S. Robotics\\\\Pilot Desktop\\\\Application0] 1700000000',
      '"Conduit"="C:\\\\windows\\\\system32\\\\SFrmCn52.dll"', '"Creator"=dword:5152564c', ''].join('\n'));
    copyFileSync(join(bin, 'quorvel-pc'), join(run, 'app', 'quorvel-pc'));
    execFileSync('chmod', ['+x', join(run, 'app', 'quorvel-pc')]);
    writeFileSync(join(run, 'app', 'quorvel-pc.ini'),
      ['[DIR]', ...['TXT', 'CSV', 'DBF'].map(f => `${f}=${run}/${f}`), `SVQ=${run}/SAVE`, ''].join('\n'));
    this.env = {
      ...process.env,
      WINEPREFIX: this.wine, TMPDIR: run, XDG_RUNTIME_DIR: run, QT_QPA_PLATFORM: 'offscreen',
      QUORVEL_WEB_ADDRESS: '127.0.0.1', QUORVEL_WEB_PORT: String(port), QUORVEL_WEB_HTTP_PORT: String(httpPort),
    };
  }

  // A product file (PRODUTOS.csv, code and quoted description per line) in the CSV repository:
  // the next Carga imports it and sends it to the phone.
  DropProducts(products) {
    writeFileSync(join(this.run, 'CSV', 'PRODUTOS.csv'), products.map(([code, text]) => `${code},"${text}"\r\n`).join(''));
  }

  // Starts the program with these extra variables and resolves once its support is active and
  // the phones are served, or once it has ended (a kill point during its start): to whether it
  // runs.
  async Start(extraEnv = {}) {
    this.log = '';
    const child = spawn(join(this.run, 'app', 'quorvel-pc'), [], { env: { ...this.env, ...extraEnv }, stdio: ['ignore', 'pipe', 'pipe'] });
    this.process_ = child;
    child.exited = new Promise(done => child.on('exit', done));
    const append = data => { this.log += data; };
    child.stdout.on('data', append);
    child.stderr.on('data', append);
    const deadline = Date.now() + 60000;
    while (Date.now() < deadline) {
      if (child.exitCode !== null || child.signalCode !== null) return false;
      if (this.log.includes(kActive) && this.log.includes(kServed)) return true;
      await new Promise(done => setTimeout(done, 50));
    }
    throw new Error(`Quorvel PC did not activate its support:\n${this.log}`);
  }

  // Whether the program still runs (a kill shim may have ended it).
  get Running() {
    return this.process_ !== null && this.process_.exitCode === null && this.process_.signalCode === null;
  }

  // Kills the program as a power cut would (SIGKILL) and waits for it to be gone.
  async Stop() {
    const child = this.process_;
    if (!child) return;
    this.process_ = null;
    child.kill('SIGKILL');
    await child.exited;
  }

  Devices(...args) {
    return execFileSync(join(this.bin, 'quorvel-devices'), args, { env: this.env, encoding: 'utf8' });
  }
  // The pairing link for a device, as the QR code holds it.
  Pair(name) {
    const link = this.Devices('pair', name, '--host', '127.0.0.1').split('\n').find(l => l.startsWith('https://'));
    if (!link?.startsWith(`${this.origin}/#pair=`)) throw new Error(`unexpected pairing link: ${link}`);
    return link;
  }
  // base64 SHA-256 of the server certificate's SubjectPublicKeyInfo, for Chromium to trust it.
  Spki() {
    const crt = join(this.wine, 'quorvel-web', 'server.crt');
    return execFileSync('sh', ['-c', 'openssl x509 -pubkey -noout -in "$1" | openssl pkey -pubin -outform DER | openssl dgst -sha256 -binary | base64', 'sh', crt], { encoding: 'utf8' }).trim();
  }

  // Takes the day's export files away into collected/, as the office collects them: a day has
  // room for a hundred exports per format, and a long test makes more. Exports() still reads them.
  Collect() {
    for (const [folder, prefix] of kExportFiles) {
      const into = join(this.run, 'collected', folder);
      mkdirSync(into, { recursive: true });
      for (const f of readdirSync(join(this.run, folder)).filter(f => f.startsWith(prefix))) {
        renameSync(join(this.run, folder, f), join(into, `${this.collections_}-${f}`));
      }
    }
    this.collections_ += 1;
  }

  // The day's counts in each format's files, as "store|code|quantity" sorted: SDF, CSV, DBF, and
  // the SAVE Quadrant files (a count line "3" + code + quantity under a store line "1" + store;
  // the store there is cut to 3 characters, so it is given as the file writes it).
  Exports() {
    const files = (folder, prefix) => [join(this.run, folder), join(this.run, 'collected', folder)]
      .filter(existsSync).flatMap(dir => readdirSync(dir).filter(f => f.replace(/^\d+-/, '').startsWith(prefix)).map(f => join(dir, f)));
    const lines = path => readFileSync(path, 'latin1').split('\r\n').filter(Boolean);
    const sdf = files('TXT', 'IE').flatMap(lines).map(l => [l.slice(20, 24).trimEnd(), l.slice(0, 20).trimEnd(), Number(l.slice(24))]);
    const csv = files('CSV', 'IE').flatMap(lines).map(l => {
      const [code, store, quantity] = l.split(',').map(f => f.replace(/^"|"$/g, ''));
      return [store, code, Number(quantity)];
    });
    // One interpreter for every file: a long test collects hundreds.
    const dbfFiles = files('DBF', 'IE');
    const dbf = dbfFiles.length === 0 ? [] : JSON.parse(execFileSync('/usr/bin/python3', ['-c', [
      'import json, sys', 'from dbfread import DBF',
      'print(json.dumps([[r["LOJA"], r["CODIGO"], int(r["ESTOQUE"])] for p in sys.argv[1:] for r in DBF(p, encoding="cp1252")]))',
    ].join('\n'), ...dbfFiles], { encoding: 'utf8', maxBuffer: 1 << 30 }));
    const save = [];
    for (const path of files('SAVE', 'IN')) {
      let store = null;
      for (const l of lines(path)) {
        if (l[0] === '1') store = l.slice(1, 4);
        if (l[0] === '3') save.push([store, l.slice(1, 21).trimEnd(), Number(l.slice(21, 27))]);
      }
    }
    const key = rows => rows.map(r => r.join('|')).sort();
    return { TXT: key(sdf), CSV: key(csv), DBF: key(dbf), SAVE: key(save) };
  }

  Remove() {
    rmSync(this.run, { recursive: true, force: true });
  }
}

// What a count's store looks like in a SAVE Quadrant file: its last 3 characters, right-justified
// with "0".
export function SaveStore(store) {
  return store.slice(-3).padStart(3, '0');
}
