// Runs `quorvel-devices pair`, draws the QR code it printed as a dark terminal shows it (the
// blocks in a light text colour, the blanks in a dark background), and reads it with zxing, an
// independent reader, without letting it try the inverse: the code must hold the link printed
// below it. Exits 77 (skipped) when zxing-wasm is not installed.
//
//   node qr_read_back_test.cjs QUORVEL_DEVICES ZXING_WASM_FOLDER
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');

const [binary, zxing] = process.argv.slice(2);
if (!fs.existsSync(path.join(zxing, 'dist/reader/zxing_reader.wasm'))) {
  console.log('zxing-wasm is not installed: skipped');
  process.exit(77);
}
const { readBarcodes, prepareZXingModule } = require(path.join(zxing, 'dist/cjs/reader/index.js'));
prepareZXingModule({
  overrides: { wasmBinary: fs.readFileSync(path.join(zxing, 'dist/reader/zxing_reader.wasm')) },
});

const kLight = 235, kDark = 16, kScale = 4;  // a phone camera sees a few pixels per module

// The image of the text lines: each character is one module wide and two modules high.
function draw(lines) {
  const columns = [...lines[0]].length, width = columns * kScale, height = lines.length * 2 * kScale;
  const data = new Uint8ClampedArray(width * height * 4);
  lines.forEach((line, l) => [...line].forEach((ch, c) => {
    const halves = [ch === '█' || ch === '▀', ch === '█' || ch === '▄'];
    halves.forEach((light, half) => {
      for (let y = 0; y < kScale; y++) for (let x = 0; x < kScale; x++) {
        const i = (((l * 2 + half) * kScale + y) * width + c * kScale + x) * 4;
        data[i] = data[i + 1] = data[i + 2] = light ? kLight : kDark;
        data[i + 3] = 255;
      }
    });
  }));
  return { data, width, height, colorSpace: 'srgb' };
}

async function check(host) {
  const prefix = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-devices-'));
  try {
    const out = execFileSync(binary, ['pair', 'Leitor', '--host', host], {
      env: { ...process.env, WINEPREFIX: prefix, QUORVEL_WEB_PORT: '', QUORVEL_WEB_HTTP_PORT: '' },
      encoding: 'utf8',
    });
    const lines = out.split('\n');
    const code = lines.filter(l => l.length && /^[█▀▄ ]+$/.test(l));
    const link = lines.filter(l => l.startsWith('https://')).pop();
    const read = await readBarcodes(draw(code), { formats: ['QRCode'], tryInvert: false });
    if (read.length !== 1 || read[0].text !== link) {
      console.error(`host ${host}: printed ${link}, read ${JSON.stringify(read.map(r => r.text))}`);
      return false;
    }
    console.log(`host ${host}: read ${read[0].text} (level ${read[0].ecLevel})`);
    return read[0].ecLevel === 'M';
  } finally {
    fs.rmSync(prefix, { recursive: true, force: true });
  }
}

(async () => {
  let ok = true;
  for (const host of ['192.0.2.7', 'fd00:1234:5678:9abc:def0:1234:5678:9abc', 'pc.loja.test'])
    ok = (await check(host)) && ok;
  process.exit(ok ? 0 : 1);
})();
