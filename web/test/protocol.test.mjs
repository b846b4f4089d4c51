// The phone's own checks of what it sends and receives, and the pairing proof.
import './webcrypto.mjs';
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { deflateSync } from 'node:zlib';
import { ProductTable } from '../handheld/products.js';
import {
  CanSendCount, CheckCount, CountFrames, DecodeServerMessage, EncodeProductsFrame, InflateFrame, MakeProof, ProtocolError,
} from '../handheld/protocol.js';

test('Contar takes only what the count table holds', () => {
  // [store, code, quantity, field refused or null, the count kept]
  const cases = [
    ['L001', '7891000100103', '12', null, { store: 'L001', code: '7891000100103', quantity: 12 }],
    [' L1 ', ' 789 ', ' 007 ', null, { store: 'L1', code: '789', quantity: 7 }],
    ['A', '1', '0', null, { store: 'A', code: '1', quantity: 0 }],
    ['ÇÃO€', 'ŠžŸ‰—ÿ', '999999', null, { store: 'ÇÃO€', code: 'ŠžŸ‰—ÿ', quantity: 999999 }],
    ['L001', '12345678901234567890', '1', null, { store: 'L001', code: '12345678901234567890', quantity: 1 }],
    ['', '789', '1', 'store'],
    ['   ', '789', '1', 'store'],
    ['L0012', '789', '1', 'store'],
    ['L\t1', '789', '1', 'store'],
    ['L\u00851', '789', '1', 'store'],
    ['L001', '', '1', 'code'],
    ['L001', '123456789012345678901', '1', 'code'],
    ['L001', '78\u00001', '1', 'code'],
    ['L001', '789\u007f', '1', 'code'],
    ['L001', 'café☕', '1', 'code'],
    ['L001', 'Ωmega', '1', 'code'],
    ['L001', '😀', '1', 'code'],
    ['L001', '789', '', 'quantity'],
    ['L001', '789', '-1', 'quantity'],
    ['L001', '789', '1.5', 'quantity'],
    ['L001', '789', '1,5', 'quantity'],
    ['L001', '789', '1e3', 'quantity'],
    ['L001', '789', '1000000', 'quantity'],
    ['L001', '789', '０１', 'quantity'],
  ];
  for (const [store, code, quantity, field, count] of cases) {
    const got = CheckCount(store, code, quantity);
    const name = JSON.stringify([store, code, quantity]);
    if (field === null) {
      assert.deepEqual(got, { count }, name);
      assert.ok(CanSendCount(count), name);
    } else {
      assert.equal(got.field, field, name);
      assert.match(got.reason, /\S/, name);
    }
  }
});

test('a stored count goes out only when Contar would have taken it', () => {
  const bad = [
    { store: '', code: '1', quantity: 1 }, { store: '   ', code: '1', quantity: 1 }, { store: 'L0012', code: '1', quantity: 1 },
    { store: 'L1', code: 'a\tb', quantity: 1 }, { store: 'L1', code: '\u0081', quantity: 1 }, { store: 'L1', code: '☕', quantity: 1 },
    { store: 'L1', code: '1'.repeat(21), quantity: 1 }, { store: 'L1', code: '1', quantity: 1.5 },
    { store: 'L1', code: '1', quantity: -1 }, { store: 'L1', code: '1', quantity: 1000000 }, { store: 'L1', code: '1', quantity: '3' },
    { store: 7, code: '1', quantity: 1 },
  ];
  for (const count of bad) assert.equal(CanSendCount(count), false, JSON.stringify(count));
});

test('the refusal says what is wrong', () => {
  assert.match(CheckCount('L0012', '1', '1').reason, /A loja deve ter de 1 a 4 caracteres/);
  assert.match(CheckCount('L1', 'café☕', '1').reason, /☕/);
  assert.match(CheckCount('L1', '1', 'x').reason, /número inteiro de 0 a 999999/);
});

test('the proof matches one computed independently', async () => {
  // python3: hmac/hashlib over secret bytes 0..31, nonce bytes 100..131, device "Coletor 07".
  const proof = await MakeProof('AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=',
    'ZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXp7fH1+f4CBgoM=', 'Coletor 07');
  assert.equal(proof, 'sgiZ+Qoy87sPM13dzXV8ArkbbplAQy4vqpncvlLbwwA=');
});

test('counts go out in binary frames of at most 2000 counts, in the table\'s code page', () => {
  const counts = Array.from({ length: 4001 }, (_, i) => ({ store: 'L1', code: String(i), quantity: i % 7 }));
  const frames = CountFrames(counts);
  assert.deepEqual(frames.map(f => f.length), [1 + 2000 * 28, 1 + 2000 * 28, 1 + 28]);
  assert.deepEqual(Buffer.from(frames[2]), Buffer.concat([Buffer.from('CL1  4000                '), Buffer.from([4000 % 7, 0, 0, 0])]));
  // Every character the table holds, as its Windows-1252 byte; the largest quantity.
  const [wide] = CountFrames([{ store: 'ÇÃO€', code: 'ŠžŸ‰—ÿ ~', quantity: 999999 }]);
  assert.equal(Buffer.from(wide).toString('hex'), '43' + 'c7c34f80' + '8a9e9f8997ff207e' + '20'.repeat(12) + '3f420f00');
  assert.deepEqual(CountFrames([]), []);
});

test('products frames are read as the server writes them and refused when they are not', () => {
  const products = [['7891', 'PÃO DE AÇÚCAR €'], ['', ''], ['x'.repeat(20), 'Ÿ'.repeat(1000)]];
  const frame = EncodeProductsFrame(products);
  // The bytes Quorvel PC writes for the first two (its own test has the same).
  assert.equal(Buffer.from(EncodeProductsFrame(products.slice(0, 2))).toString('hex'),
    '50020004000f0000003738393150c34f2044452041c7da4341522080');
  const table = new ProductTable();
  assert.equal(table.Add(frame), 3);
  assert.deepEqual([...table], products);
  const bytes = new Uint8Array(frame);
  const bad = {
    'not a products frame': new Uint8Array([0x43, 0, 0]),
    'too short': new Uint8Array([0x50, 1]),
    'more products than it holds': new Uint8Array([0x50, 1, 0, 0, 0]),
    'over 20000 products': Uint8Array.from({ length: 3 + 3 * 20001 }, (_, i) => [0x50, 0x21, 0x4e][i] ?? 0),
    'a code over 20': Uint8Array.from([0x50, 1, 0, 21, 0, 0, ...Array(21).fill(65)]),
    'text cut short': bytes.slice(0, -1),
    'bytes left over': Uint8Array.from([...bytes, 65]),
  };
  for (const [name, frame] of Object.entries(bad)) assert.throws(() => new ProductTable().Add(frame.buffer), ProtocolError, name);
});

test('server frames are checked before use', () => {
  const nonce = Buffer.alloc(32, 7).toString('base64');
  const good = [
    { t: 'challenge', nonce },
    { t: 'paired', device: 'Coletor 07', secret: nonce },
    { t: 'welcome', device: 'Coletor 07' },
    { t: 'refused', reason: 'Aparelho revogado' },
    { t: 'busy', reason: '' },
    { t: 'end', ok: true, reason: '', batch: 'a-B_9', products: null },
    { t: 'end', ok: false, reason: 'Disco cheio', batch: null, products: 0 },
  ];
  for (const m of good) assert.equal(DecodeServerMessage(JSON.stringify(m)).t, m.t, JSON.stringify(m));
  const bad = [
    'not json', '[]', 'null', '"challenge"', '{}', '{"t":"hello"}',
    JSON.stringify({ t: 'challenge', nonce: Buffer.alloc(31).toString('base64') }),
    JSON.stringify({ t: 'challenge', nonce: '@@@' }),
    JSON.stringify({ t: 'paired', device: ' lead', secret: nonce }),
    JSON.stringify({ t: 'paired', device: 'x/y', secret: nonce }),
    JSON.stringify({ t: 'welcome', device: 'a'.repeat(33) }),
    // Products come in binary frames only.
    JSON.stringify({ t: 'products', items: [['789', 'x']] }),
    JSON.stringify({ t: 'end', ok: 'yes', reason: '', batch: null, products: null }),
    JSON.stringify({ t: 'end', ok: true, reason: '', batch: 'a b', products: null }),
    JSON.stringify({ t: 'end', ok: true, reason: '', batch: null, products: -1 }),
    JSON.stringify({ t: 'end', ok: true, reason: '', batch: null, products: 1.5 }),
  ];
  for (const frame of bad) assert.throws(() => DecodeServerMessage(frame), ProtocolError, frame);
});

test('the product table finds every code, the later of two alike, and nothing else', () => {
  const table = new ProductTable();
  const n = 5000;  // past several rehashes
  for (let first = 0; first < n; first += 2000) {
    table.Add(EncodeProductsFrame(Array.from({ length: Math.min(2000, n - first) }, (_, i) => [String(7890000000000 + (first + i) * 7), `P${first + i}`])));
  }
  table.Add(EncodeProductsFrame([['7890000000000', 'DE NOVO'], ['€Ÿ', 'Œ'], ['', 'SEM CÓDIGO']]));
  assert.equal(table.size, n + 3, 'products in the table, the code loaded twice twice');
  for (let i = 1; i < n; i += 97) assert.equal(table.get(String(7890000000000 + i * 7)), `P${i}`);
  assert.equal(table.get('7890000000000'), 'DE NOVO');
  assert.equal(table.get('€Ÿ'), 'Œ');
  assert.equal(table.get(''), 'SEM CÓDIGO');
  for (const absent of ['7890000000001', '789000000000', '78900000000000', '☕', 'Ω']) {
    assert.equal(table.has(absent), false, absent);
    assert.equal(table.get(absent), undefined, absent);
  }
  assert.equal([...table].length, n + 2, 'distinct codes');
});

test('a deflated frame is inflated, within the frame limit and only once', async () => {
  const Z = bytes => Buffer.concat([Buffer.from('Z'), deflateSync(bytes)]);
  const frame = Buffer.from(EncodeProductsFrame([['789', 'CAFÉ']]));
  assert.deepEqual(Buffer.from(await InflateFrame(Z(frame))), frame);
  assert.equal(await InflateFrame(frame.buffer), frame.buffer, 'a plain frame is taken as it is');
  const refused = {
    'over the frame limit': Z(Buffer.alloc((1 << 20) + 1)),
    'not zlib': Buffer.from('Zoops'),
    'cut short': Z(frame).subarray(0, 8),
    'deflated twice': Z(Z(frame)),
  };
  for (const [name, bytes] of Object.entries(refused)) {
    await assert.rejects(InflateFrame(new Uint8Array(bytes).buffer), ProtocolError, name);
  }
});
