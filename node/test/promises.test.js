'use strict';
// The promises namespace: the same bytes as the synchronous calls, off the
// main thread, on a copy of the input.

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { LENGTHS, temporaryFolder, writeKeyFile, tripleDesReference, padded, sample } = require('./helpers');

const keys = writeKeyFile(temporaryFolder());
process.env.RI3ZED_KEYS = keys.file;
const ri3zed = require('..');

const KEY = crypto.randomBytes(8);
const TRANSFORMS = [
  ['desEncrypt', KEY],
  ['desDecrypt', KEY],
  ['zuEncrypt', 5],
  ['zuDecrypt', 31],
];

test('each promise gives the bytes of the synchronous call, in a new Buffer', async () => {
  for (const [name, last] of TRANSFORMS) {
    for (const length of LENGTHS) {
      const data = sample(length, 3);
      const result = await ri3zed.promises[name](data, last);
      assert.ok(Buffer.isBuffer(result), `${name}, length ${length}`);
      assert.ok(result.equals(ri3zed[name](data, last)), `${name}, length ${length}`);
      assert.notEqual(result.buffer, data.buffer);
    }
  }
  const data = sample(100);
  const sealed = await ri3zed.promises.zuEncrypt(data, 9);
  assert.ok(sealed.equals(tripleDesReference(data, keys.indexKeys[9], keys.second)));
  assert.ok((await ri3zed.promises.zuDecrypt(sealed, 9)).equals(padded(data, 0x20)));
});

test('the input and key are copied when the call is made, and not changed', async () => {
  for (const [name, last] of TRANSFORMS) {
    const data = sample(4096 + 3, 4);
    const original = Buffer.from(data);
    const key = Buffer.isBuffer(last) ? Buffer.from(last) : last;
    const expected = ri3zed[name](data, key);
    const pending = ri3zed.promises[name](data, key);
    assert.ok(data.equals(original), `${name}: the input is unchanged`);
    data.fill(0xee); // while the call runs, or before it starts
    if (Buffer.isBuffer(key)) key.fill(0);
    assert.ok((await pending).equals(expected), name);
  }
});

test('more calls at once than run at once all give their own bytes', async () => {
  const records = Array.from({ length: 600 }, (_, i) => sample(i % 40, i));
  const results = await Promise.all(
    records.map((data, i) => (i % 2 ? ri3zed.promises.zuEncrypt(data, i % 32) : ri3zed.promises.desEncrypt(data, KEY))),
  );
  results.forEach((result, i) => {
    const expected = i % 2 ? ri3zed.zuEncrypt(records[i], i % 32) : ri3zed.desEncrypt(records[i], KEY);
    assert.ok(result.equals(expected), `record ${i}`);
  });
});

test('the event loop turns while a 64 MiB call runs', async () => {
  const data = Buffer.alloc(64 << 20, 0x5a);
  for (const [name, last] of [['zuEncrypt', 2], ['desDecrypt', KEY]]) {
    let turned = false;
    let resolved = false;
    const pending = ri3zed.promises[name](data, last).then((result) => {
      resolved = true;
      return result;
    });
    // Queued after the call started: it runs first only when the call does
    // not hold the main thread.
    setImmediate(() => {
      turned = !resolved;
    });
    const result = await pending;
    assert.ok(turned, `${name}: a callback ran before the promise resolved`);
    assert.equal(result.length, data.length);
    assert.ok(result.subarray(0, 4096).equals(ri3zed[name](data.subarray(0, 4096), last)), name);
  }
});

test('wrong arguments reject, and do not throw', async () => {
  const table = [
    ['desEncrypt', ['text', KEY], TypeError],
    ['desDecrypt', [Buffer.alloc(8), Buffer.alloc(7)], RangeError],
    ['zuEncrypt', [Buffer.alloc(8), 32], RangeError],
    ['zuDecrypt', [Buffer.alloc(8), 0.5], TypeError],
  ];
  for (const [name, args, kind] of table) {
    let pending;
    assert.doesNotThrow(() => {
      pending = ri3zed.promises[name](...args);
    }, name);
    await assert.rejects(pending, kind, name);
  }
});
