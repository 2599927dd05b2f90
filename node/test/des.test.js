'use strict';
// Single DES against OpenSSL's des-ecb, over every input kind and block edge.

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const ri3zed = require('..');
const { LENGTHS, desReferences, padded, sample } = require('./helpers');

const KEYS = [
  crypto.randomBytes(8),
  Buffer.from('0101010101010101', 'hex'), // a weak key: accepted as it is
  Buffer.from('0000000000000000', 'hex'), // parity bits all wrong: ignored
];

const cases = [];
for (const key of KEYS) {
  for (const length of LENGTHS) {
    cases.push({ key, data: sample(length, length + key[0]) });
  }
}
const encrypted = desReferences(cases.map(({ data, key }) => [data, key, false]));
const decrypted = desReferences(cases.map(({ data, key }) => [data, key, true]));

test('desEncrypt and desDecrypt give OpenSSL des-ecb bytes, 0x00-padded', () => {
  cases.forEach(({ data, key }, i) => {
    const what = `length ${data.length}, key ${i % LENGTHS.length}`;
    const sealed = ri3zed.desEncrypt(data, key);
    assert.ok(Buffer.isBuffer(sealed), what);
    assert.equal(sealed.length, Math.ceil(data.length / 8) * 8, what);
    assert.ok(sealed.equals(encrypted[i]), `encrypt, ${what}`);
    assert.ok(ri3zed.desDecrypt(data, key).equals(decrypted[i]), `decrypt, ${what}`);
    assert.ok(ri3zed.desDecrypt(sealed, key).equals(padded(data, 0)), `round trip, ${what}`);
  });
});

test('the FIPS 46 example block', () => {
  const key = Buffer.from('133457799bbcdff1', 'hex');
  const sealed = ri3zed.desEncrypt(Buffer.from('0123456789abcdef', 'hex'), key);
  assert.equal(sealed.toString('hex'), '85e813540f0ab405');
});

test('every ArrayBufferView gives the bytes it views, and is left unchanged', () => {
  const key = KEYS[0];
  const backing = sample(64, 9);
  const expected = ri3zed.desEncrypt(backing.subarray(3, 3 + 21), key);
  const views = {
    Buffer: Buffer.from(backing.subarray(3, 24)),
    'Uint8Array at an offset': new Uint8Array(backing.buffer.slice(0), backing.byteOffset + 3, 21),
    'Buffer.subarray': backing.subarray(3, 24),
    DataView: new DataView(backing.buffer.slice(0), backing.byteOffset + 3, 21),
    Uint8ClampedArray: new Uint8ClampedArray(backing.subarray(3, 24)),
  };
  for (const [name, view] of Object.entries(views)) {
    const before = Buffer.from(view.buffer, view.byteOffset, view.byteLength).toString('hex');
    assert.ok(ri3zed.desEncrypt(view, key).equals(expected), name);
    assert.ok(ri3zed.desEncrypt(view, new Uint8Array(key)).equals(expected), `${name}, Uint8Array key`);
    assert.equal(Buffer.from(view.buffer, view.byteOffset, view.byteLength).toString('hex'), before, name);
  }
  // A wider element type is taken as its bytes.
  const words = new Uint32Array(4).fill(0x01020304);
  const wordBytes = Buffer.from(words.buffer);
  assert.ok(ri3zed.desEncrypt(words, key).equals(ri3zed.desEncrypt(wordBytes, key)));
});

test('the result is a new Buffer each call', () => {
  const data = sample(16);
  const first = ri3zed.desEncrypt(data, KEYS[0]);
  const second = ri3zed.desEncrypt(data, KEYS[0]);
  assert.notEqual(first.buffer, second.buffer);
  assert.notEqual(first.buffer, data.buffer);
  assert.ok(first.equals(second));
});
