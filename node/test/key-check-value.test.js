'use strict';
// keyCheckValue() against OpenSSL's two-key triple DES over the key file, each
// case in a new process so that the library reads its key file afresh.

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { temporaryFolder, writeKeyFile, keyCheckValueReference, runNode } = require('./helpers');

const LIBRARY = process.env.RI3ZED_LIBRARY;

// The value twice (the second from what the first kept), or the error.
const SCRIPT = `
  const ri3zed = require('.');
  try {
    console.log(JSON.stringify({ values: [ri3zed.keyCheckValue(), ri3zed.keyCheckValue()] }));
  } catch (error) {
    console.log(JSON.stringify({
      name: error.name, code: error.code, message: error.message,
      isKeyMaterialError: error instanceof ri3zed.KeyMaterialError,
    }));
  }`;

function run(keyFile) {
  const child = runNode(SCRIPT, { RI3ZED_LIBRARY: LIBRARY, RI3ZED_KEYS: keyFile });
  assert.equal(child.status, 0, child.stderr);
  return JSON.parse(child.stdout);
}

// The key file with the key of entry name (0..31 or second) replaced.
function withKeyReplaced(keys, name, folder) {
  const indexKeys = [...keys.indexKeys];
  let { second } = keys;
  const replacement = crypto.randomBytes(8);
  if (name === 'second') second = replacement;
  else indexKeys[name] = replacement;
  const lines = indexKeys.map((key, index) => `${index} ${key.toString('hex')}`);
  lines.push(`second ${second.toString('hex')}`);
  const file = path.join(folder, `replaced-${name}.keys`);
  fs.writeFileSync(file, lines.join('\n') + '\n', { mode: 0o600 });
  return { file, indexKeys, second };
}

test('keyCheckValue is what OpenSSL computes from the key file', () => {
  const folder = temporaryFolder();
  const keys = writeKeyFile(folder);
  // Each key in its own place: one replaced at a time, the first, one
  // between, the last index key and the second key.
  const files = [keys, ...['0', '13', '31', 'second'].map((name) => withKeyReplaced(keys, name, folder))];
  for (const file of files) {
    const { values } = run(file.file);
    const expected = keyCheckValueReference(file.indexKeys, file.second);
    assert.match(expected, /^[0-9a-f]{6}$/);
    assert.deepEqual(values, [expected, expected]);
  }
});

test('keyCheckValue with no usable key file is a KeyMaterialError, and none of its keys in it', () => {
  const folder = temporaryFolder();
  const keys = writeKeyFile(folder);
  const lines = fs.readFileSync(keys.file, 'utf8').split('\n');
  const malformed = path.join(folder, 'malformed.keys');
  fs.writeFileSync(malformed, lines.filter((line) => !line.startsWith('second')).join('\n'), { mode: 0o600 });
  for (const file of [path.join(folder, 'missing.keys'), malformed]) {
    const result = run(file);
    assert.equal(result.name, 'KeyMaterialError', file);
    assert.equal(result.code, 'ERR_RI3ZED_KEY_MATERIAL');
    assert.ok(result.isKeyMaterialError);
    assert.ok(result.message.startsWith('ZuEnc refused: the key material is unavailable.'), result.message);
    assert.ok(result.message.includes(`file named by RI3ZED_KEYS: ${file}.`), result.message);
    for (const key of [...keys.indexKeys, keys.second]) assert.ok(!result.message.toLowerCase().includes(key.toString('hex')));
  }
});

test('a refusal is not kept: keyCheckValue succeeds once the key file is in place', () => {
  const folder = temporaryFolder();
  const file = path.join(folder, 'late.keys');
  // The file appears after the first call; the library reads it again at a
  // call 100 ms or more after the failed read, so the child retries until then.
  const script = `
    const ri3zed = require('.');
    const fs = require('node:fs');
    let first;
    try { ri3zed.keyCheckValue(); } catch (error) { first = error.name; }
    fs.renameSync(process.env.LATE_KEYS, process.env.RI3ZED_KEYS);
    const pause = new Int32Array(new SharedArrayBuffer(4));
    for (let attempt = 0; ; attempt += 1) {
      try { console.log(JSON.stringify({ first, value: ri3zed.keyCheckValue() })); break; }
      catch (error) { if (!(error instanceof ri3zed.KeyMaterialError) || attempt === 500) throw error; }
      Atomics.wait(pause, 0, 0, 20);
    }`;
  const staged = writeKeyFile(temporaryFolder());
  const child = runNode(script, { RI3ZED_LIBRARY: LIBRARY, RI3ZED_KEYS: file, LATE_KEYS: staged.file });
  assert.equal(child.status, 0, child.stderr);
  const result = JSON.parse(child.stdout);
  assert.equal(result.first, 'KeyMaterialError');
  assert.equal(result.value, keyCheckValueReference(staged.indexKeys, staged.second));
});
