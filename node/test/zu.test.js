'use strict';
// Two-key triple DES against OpenSSL's des-ede-ecb under a throwaway key file,
// and the index argument.

const test = require('node:test');
const assert = require('node:assert/strict');
const { LENGTHS, temporaryFolder, writeKeyFile, tripleDesReference, padded, sample } = require('./helpers');

// Before the first triple-DES call, which reads the file.
const keys = writeKeyFile(temporaryFolder());
process.env.RI3ZED_KEYS = keys.file;
const ri3zed = require('..');

test('zuEncrypt and zuDecrypt give OpenSSL des-ede-ecb bytes under K(index)||second, space-padded', () => {
  for (const index of [0, 1, 17, 30, 31]) {
    for (const length of LENGTHS) {
      const what = `index ${index}, length ${length}`;
      const data = sample(length, index);
      const sealed = ri3zed.zuEncrypt(data, index);
      assert.equal(sealed.length, Math.ceil(length / 8) * 8, what);
      assert.ok(sealed.equals(tripleDesReference(data, keys.indexKeys[index], keys.second)), `encrypt, ${what}`);
      const opened = tripleDesReference(data, keys.indexKeys[index], keys.second, true);
      assert.ok(ri3zed.zuDecrypt(data, index).equals(opened), `decrypt, ${what}`);
      assert.ok(ri3zed.zuDecrypt(sealed, index).equals(padded(data, 0x20)), `round trip, ${what}`);
    }
  }
});

test('each index selects its own key', () => {
  const data = sample(8);
  const sealed = new Set();
  for (let index = 0; index < 32; index += 1) sealed.add(ri3zed.zuEncrypt(data, index).toString('hex'));
  assert.equal(sealed.size, 32);
});

test('getIndexKey gives an index in 0..31 that zuEncrypt takes', () => {
  const index = ri3zed.getIndexKey();
  assert.ok(Number.isInteger(index) && index >= 0 && index <= 31, `index ${index}`);
  const data = Buffer.from('a record of some length');
  assert.ok(ri3zed.zuDecrypt(ri3zed.zuEncrypt(data, index), index).equals(padded(data, 0x20)));
});

test('an index outside 0..31 is a RangeError; one that is no integer a TypeError', () => {
  const table = [
    [-1, RangeError, /0\.\.31, not -1$/],
    [32, RangeError, /not 32$/],
    [1000, RangeError, /not 1000$/],
    [2 ** 31, RangeError, /not the value given \(not shown: it looks like a key\)$/],
    [-0, null],
    [31.0, null],
    [1.5, TypeError, /not a number with a fraction/],
    [NaN, TypeError, /not NaN/],
    [Infinity, TypeError, /not Infinity/],
    ['5', TypeError, /not a string/],
    [5n, TypeError, /not a bigint/],
    [true, TypeError, /not a boolean/],
    [null, TypeError, /not null/],
    [undefined, TypeError, /not undefined/],
    [{ valueOf: () => 3 }, TypeError, /not an object/],
  ];
  for (const [index, kind, message] of table) {
    for (const fn of [ri3zed.zuEncrypt, ri3zed.zuDecrypt]) {
      if (kind === null) {
        assert.equal(fn(Buffer.alloc(8), index).length, 8, String(index));
      } else {
        assert.throws(() => fn(Buffer.alloc(8), index), (error) => {
          assert.ok(error instanceof kind, `${String(index)}: ${error}`);
          assert.match(error.message, message);
          return true;
        });
      }
    }
  }
});
