// The phone's own checks of what it sends and receives, and the pairing proof.
import './webcrypto.mjs';
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { CheckCount, CountFrames, DecodeServerMessage, MakeProof, ProtocolError } from '../handheld/protocol.js';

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
    } else {
      assert.equal(got.field, field, name);
      assert.match(got.reason, /\S/, name);
    }
  }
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

test('counts go out in frames of at most 2000 items, in order', () => {
  const counts = Array.from({ length: 4001 }, (_, i) => ({ store: 'L1', code: String(i), quantity: i % 7 }));
  const frames = CountFrames(counts).map(f => JSON.parse(f));
  assert.deepEqual(frames.map(f => f.items.length), [2000, 2000, 1]);
  assert.ok(frames.every(f => f.t === 'counts'));
  assert.deepEqual(frames.flatMap(f => f.items), counts.map(c => [c.store, c.code, c.quantity]));
  assert.deepEqual(CountFrames([]), []);
});

test('server frames are checked before use', () => {
  const nonce = Buffer.alloc(32, 7).toString('base64');
  const good = [
    { t: 'challenge', nonce },
    { t: 'paired', device: 'Coletor 07', secret: nonce },
    { t: 'welcome', device: 'Coletor 07' },
    { t: 'refused', reason: 'Aparelho revogado' },
    { t: 'busy', reason: '' },
    { t: 'products', items: [['789', 'CAFÉ 500G'], ['1', '']] },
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
    JSON.stringify({ t: 'products', items: [['789']] }),
    JSON.stringify({ t: 'products', items: [[789, 'x']] }),
    JSON.stringify({ t: 'products', items: Array(2001).fill(['1', 'x']) }),
    JSON.stringify({ t: 'end', ok: 'yes', reason: '', batch: null, products: null }),
    JSON.stringify({ t: 'end', ok: true, reason: '', batch: 'a b', products: null }),
    JSON.stringify({ t: 'end', ok: true, reason: '', batch: null, products: -1 }),
    JSON.stringify({ t: 'end', ok: true, reason: '', batch: null, products: 1.5 }),
  ];
  for (const frame of bad) assert.throws(() => DecodeServerMessage(frame), ProtocolError, frame);
});
