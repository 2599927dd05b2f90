'use strict';
// Wrong arguments, a library that cannot be loaded, and what messages may show.

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const ri3zed = require('..');
const { printableText, shown } = require('../lib/messages');
const { CONTROL, runNode } = require('./helpers');

const KEY = crypto.randomBytes(8);
const KEY_HEX = KEY.toString('hex');

const WRONG_BYTES = [
  ['a string', 'secret', /not a string; encode it first/],
  ['a number', 42, /not a number$/],
  ['null', null, /not null$/],
  ['undefined', undefined, /not undefined$/],
  ['an Array', [1, 2, 3, 4, 5, 6, 7, 8], /not an Array$/],
  ['an ArrayBuffer', new ArrayBuffer(8), /not an ArrayBuffer; wrap it/],
  ['an object', { length: 8 }, /not an object \(Object\)$/],
];

const DES = [
  ['desEncrypt', ri3zed.desEncrypt],
  ['desDecrypt', ri3zed.desDecrypt],
];
const ZU = [
  ['zuEncrypt', ri3zed.zuEncrypt],
  ['zuDecrypt', ri3zed.zuDecrypt],
];

// The synchronous function and its promise, which rejects with the same error.
async function throwsBoth(name, fn, args, kind, message) {
  assert.throws(() => fn(...args), (error) => error instanceof kind && message.test(error.message), name);
  await assert.rejects(ri3zed.promises[name](...args), (error) => error instanceof kind && message.test(error.message));
}

test('data that is not bytes is a TypeError, naming what was given', async () => {
  for (const [kind, value, message] of WRONG_BYTES) {
    for (const [name, fn] of DES) await throwsBoth(name, fn, [value, KEY], TypeError, message);
    for (const [name, fn] of ZU) await throwsBoth(name, fn, [value, 3], TypeError, message);
    assert.ok(kind);
  }
});

test('a key that is not bytes is a TypeError; one not 8 bytes a RangeError', async () => {
  for (const [, value, message] of WRONG_BYTES) {
    for (const [name, fn] of DES) await throwsBoth(name, fn, [Buffer.alloc(8), value], TypeError, message);
  }
  for (const length of [0, 7, 9, 16, 24]) {
    const key = crypto.randomBytes(length);
    for (const [name, fn] of DES) {
      await throwsBoth(name, fn, [Buffer.alloc(8), key], RangeError, new RegExp(`^key must be 8 bytes, not ${length}$`));
    }
  }
});

test('data over 2^31 - 8 bytes is a RangeError, before any work', async () => {
  assert.equal(ri3zed.MAX_LENGTH, 2 ** 31 - 8);
  // Zero pages the system maps lazily: nothing of it is touched.
  const big = new Uint8Array(ri3zed.MAX_LENGTH + 1);
  const message = /^data is 2147483641 bytes; the library takes at most 2147483640 \(2\^31 - 8\)$/;
  for (const [name, fn] of DES) await throwsBoth(name, fn, [big, KEY], RangeError, message);
  for (const [name, fn] of ZU) await throwsBoth(name, fn, [big, 0], RangeError, message);
});

test('no message shows a key given in the wrong place', async () => {
  const keyAsNumber = Number.parseInt(KEY_HEX.slice(0, 12), 16); // what a typo would pass as the index
  const calls = [
    () => ri3zed.desEncrypt(KEY_HEX, KEY),
    () => ri3zed.desEncrypt(Buffer.alloc(8), KEY_HEX),
    () => ri3zed.desEncrypt(Buffer.alloc(8), Buffer.concat([KEY, KEY])),
    () => ri3zed.desDecrypt(KEY, KEY.subarray(0, 7)),
    () => ri3zed.zuEncrypt(Buffer.alloc(8), keyAsNumber),
    () => ri3zed.zuDecrypt(Buffer.alloc(8), -keyAsNumber),
    () => ri3zed.zuEncrypt(Buffer.alloc(8), keyAsNumber + 0.5),
    () => ri3zed.zuEncrypt(Buffer.alloc(8), KEY_HEX),
    () => ri3zed.zuEncrypt(Buffer.alloc(8), BigInt(`0x${KEY_HEX}`)),
  ];
  for (const call of calls) {
    assert.throws(call, (error) => {
      for (const hidden of [KEY_HEX, KEY_HEX.toUpperCase(), String(keyAsNumber)]) {
        assert.ok(!error.message.includes(hidden), `the message shows a key: ${error.constructor.name}`);
      }
      return error instanceof TypeError || error instanceof RangeError;
    });
  }
});

test('require works without the library; a call says which file it tried', () => {
  const script = `
    const ri3zed = require('.');
    try { ri3zed.desEncrypt(new Uint8Array(8), 'x'); } catch (error) { console.log(error.name); }
    try { ri3zed.desEncrypt(new Uint8Array(8), new Uint8Array(8)); } catch (error) { console.log(error.message); }`;
  const table = [
    ['/nonexistent/libRi3zed.so.1', /\/nonexistent\/libRi3zed\.so\.1 \(RI3ZED_LIBRARY\): /],
    [`/nonexistent/${KEY_HEX}.so`, /the path from RI3ZED_LIBRARY \(not shown: it looks like a key\)/],
  ];
  for (const [library, message] of table) {
    const child = runNode(script, { RI3ZED_LIBRARY: library });
    assert.equal(child.status, 0, child.stderr);
    const [typeError, ...rest] = child.stdout.trim().split('\n');
    const loadError = rest.join('\n');
    assert.equal(typeError, 'TypeError', 'arguments are checked before the library is loaded');
    assert.match(loadError, /^cannot load the Ri3zed library; tried:/);
    assert.match(loadError, message);
    assert.match(loadError, /Set RI3ZED_LIBRARY to the library file's path/);
    assert.ok(!loadError.includes(KEY_HEX));
  }
});

// [what it shows, value, as a message shows it]: the ri3zed command's rule,
// git's way of quoting file names.
const PRINTABLE = [
  ['a plain path as it is', '/srv/keys/Ri3zed.keys', '/srv/keys/Ri3zed.keys'],
  ['printable UTF-8 as it is', '/srv/clés/ключи 😀/\u00a0\u2028', '/srv/clés/ключи 😀/\u00a0\u2028'],
  ['a backslash alone as it is', 'C:\\keys', 'C:\\keys'],
  ['a line end and escape', '/x\n\u001b[31m', '"/x\\n\\033[31m"'],
  ['tab and carriage return', 'a\tb\r', '"a\\tb\\r"'],
  ['NUL and DEL in octal', '\u0000\u007f', '"\\000\\177"'],
  ['C1 controls as their UTF-8 bytes', '\u0085\u009f', '"\\302\\205\\302\\237"'],
  ['a double quote, quoted', 'say "hi"', '"say \\"hi\\""'],
  ['a backslash in a quoted value', 'a\\b\n', '"a\\\\b\\n"'],
  ['a lone surrogate as its three bytes', 'x\ud800y\udfff', '"x\\355\\240\\200y\\355\\277\\277"'],
];

test('values with control characters are quoted with C escapes', () => {
  for (const [what, value, expected] of PRINTABLE) {
    assert.equal(printableText(value), expected, what);
    assert.ok(!CONTROL.test(printableText(value)), what);
  }
});

test('a value that looks like a key once escaped is not shown', () => {
  // Escape's octal digits join the five after it into a run of eight.
  assert.equal(shown('\u001b12345', 'value given'), 'the value given (not shown: it looks like a key)');
  assert.equal(shown('\u001b1234', 'value given'), '"\\0331234"');
});

test("an object's class name is escaped in a TypeError", () => {
  class Forged {}
  Object.defineProperty(Forged, 'name', { value: 'X)\nri3zed: done\u001b[0m' });
  assert.throws(
    () => ri3zed.desEncrypt(new Forged(), KEY),
    (error) => error.message === 'data must be a Buffer or Uint8Array, not an object ("X)\\nri3zed: done\\033[0m")',
  );
});

test('a library path with control characters is escaped in the load error', () => {
  const script = `
    try { require('.').desEncrypt(new Uint8Array(8), new Uint8Array(8)); } catch (error) { console.log(JSON.stringify(error.message)); }`;
  const child = runNode(script, { RI3ZED_LIBRARY: '/nonexistent/\u001b[31mlib\nRi3zed.so' });
  assert.equal(child.status, 0, child.stderr);
  const [tried, line, advice, ...rest] = JSON.parse(child.stdout).split('\n');
  assert.equal(tried, 'cannot load the Ri3zed library; tried:');
  assert.ok(line.startsWith('  "/nonexistent/\\033[31mlib\\nRi3zed.so" (RI3ZED_LIBRARY): '), line);
  assert.ok(!CONTROL.test(line), line);
  assert.match(advice, /^Set RI3ZED_LIBRARY/);
  assert.deepEqual(rest, []);
});
