'use strict';
// KeyMaterialError, each case in a new process so that the library reads its
// key file afresh.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { CONTROL, temporaryFolder, writeKeyFile, tripleDesReference, runNode } = require('./helpers');

const LIBRARY = process.env.RI3ZED_LIBRARY;
// Copying the library needs its path; the system's is found by the loader alone.
const COPIES = { skip: LIBRARY ? false : 'RI3ZED_LIBRARY is not set' };

// Each of the four calls, and a DES call, as the child saw them.
const SCRIPT = `
  const ri3zed = require('.');
  const data = Buffer.from('record!!');
  const seen = (error) => ({
    name: error.name, message: error.message, code: error.code,
    isKeyMaterialError: error instanceof ri3zed.KeyMaterialError && error instanceof Error,
  });
  (async () => {
    const results = {};
    for (const name of ['zuEncrypt', 'zuDecrypt']) {
      try { results[name] = { ok: ri3zed[name](data, 7).toString('hex') }; } catch (error) { results[name] = seen(error); }
      try { results['promises.' + name] = { ok: (await ri3zed.promises[name](data, 7)).toString('hex') }; }
      catch (error) { results['promises.' + name] = seen(error); }
    }
    results.des = ri3zed.desEncrypt(data, Buffer.alloc(8, 1)).length;
    console.log(JSON.stringify(results));
  })();`;

function run(env) {
  const child = runNode(SCRIPT, { RI3ZED_LIBRARY: LIBRARY, ...env });
  assert.equal(child.status, 0, child.stderr);
  return JSON.parse(child.stdout);
}

function assertRefused(results, message) {
  for (const call of ['zuEncrypt', 'zuDecrypt', 'promises.zuEncrypt', 'promises.zuDecrypt']) {
    const result = results[call];
    assert.equal(result.name, 'KeyMaterialError', call);
    assert.equal(result.code, 'ERR_RI3ZED_KEY_MATERIAL', call);
    assert.ok(result.isKeyMaterialError, call);
    const fn = call.endsWith('Encrypt') ? 'ZuEnc' : 'ZuDec';
    assert.ok(result.message.startsWith(`${fn} refused: the key material is unavailable.`), result.message);
    assert.match(result.message, message);
    assert.match(result.message, /100 ms or more after this one reads the file again\.$/);
  }
  assert.equal(results.des, 8, 'DES needs no key file');
}

test('RI3ZED_KEYS naming a missing file: KeyMaterialError naming it', () => {
  const missing = path.join(temporaryFolder(), 'no such.keys');
  const results = run({ RI3ZED_KEYS: missing });
  const quoted = `'${missing}'`;
  assertRefused(results, new RegExp(`file named by RI3ZED_KEYS: ${missing.replace(/[.]/g, '\\.')}\\. `));
  assert.ok(results.zuEncrypt.message.includes(`\`ri3zed keys check ${quoted}\``), results.zuEncrypt.message);
});

test('a malformed key file: KeyMaterialError, and none of its keys in the message', () => {
  const folder = temporaryFolder();
  const keys = writeKeyFile(folder);
  const text = fs.readFileSync(keys.file, 'utf8').split('\n');
  fs.writeFileSync(keys.file, text.filter((line) => !line.startsWith('17 ')).join('\n'), { mode: 0o600 });
  const results = run({ RI3ZED_KEYS: keys.file });
  assertRefused(results, /file named by RI3ZED_KEYS: /);
  const everything = JSON.stringify(results).toLowerCase();
  for (const key of [...keys.indexKeys, keys.second]) assert.ok(!everything.includes(key.toString('hex')));
});

test('a path that looks like a key is not shown', () => {
  const folder = path.join(temporaryFolder(), '0123456789abcdef');
  const results = run({ RI3ZED_KEYS: path.join(folder, 'Ri3zed.keys') });
  assertRefused(results, /RI3ZED_KEYS \(the path is not shown: it looks like a key\)\. Run `ri3zed keys check "\$RI3ZED_KEYS"`/);
  assert.ok(!JSON.stringify(results).includes('0123456789abcdef'));
});

test('RI3ZED_KEYS with control characters: shown escaped, and the check command names the variable', () => {
  const folder = temporaryFolder();
  const table = [
    [`${folder}/x\n\u001b[31m`, `"${folder}/x\\n\\033[31m"`],
    [`${folder}/say "hi".keys`, `"${folder}/say \\"hi\\".keys"`],
  ];
  for (const [configured, expected] of table) {
    const results = run({ RI3ZED_KEYS: configured });
    assertRefused(results, /file named by RI3ZED_KEYS: /);
    const { message } = results.zuEncrypt;
    assert.ok(message.includes(`file named by RI3ZED_KEYS: ${expected}. `), message);
    assert.ok(message.includes('`ri3zed keys check "$RI3ZED_KEYS"`'), message);
    assert.ok(!CONTROL.test(message), message);
  }
  // Escape's octal digits and the digits after it make a run as long as a key's.
  const results = run({ RI3ZED_KEYS: `${folder}/\u001b12345` });
  assertRefused(results, /RI3ZED_KEYS \(the path is not shown: it looks like a key\)\. /);
});

test('RI3ZED_KEYS unset or empty: the message says where the default key file is', COPIES, () => {
  // A copy of the library in a folder of its own, with no Ri3zed.keys beside it.
  const folder = temporaryFolder();
  const library = path.join(folder, 'libRi3zed.so.1');
  fs.copyFileSync(LIBRARY, library);
  // Named by RI3ZED_LIBRARY, and found by its soname through the loader's search.
  const ways = [
    { RI3ZED_LIBRARY: library, RI3ZED_KEYS: undefined },
    { RI3ZED_LIBRARY: library, RI3ZED_KEYS: '' },
    { RI3ZED_LIBRARY: undefined, LD_LIBRARY_PATH: folder, RI3ZED_KEYS: undefined },
  ];
  for (const env of ways) {
    const results = run(env);
    assertRefused(results, /RI3ZED_KEYS is not set, so the library reads its build's default key file/);
    assert.ok(results.zuEncrypt.message.includes(`Ri3zed.keys in the library's folder, ${fs.realpathSync(folder)},`));
    assert.match(results.zuEncrypt.message, /\/etc\/ri3zed\/Ri3zed\.keys in the Debian packages/);
  }
});

test('RI3ZED_KEYS unset: Ri3zed.keys beside the library is read', COPIES, () => {
  const folder = temporaryFolder();
  const library = path.join(folder, 'libRi3zed.so.1');
  fs.copyFileSync(LIBRARY, library);
  const keys = writeKeyFile(folder);
  const results = run({ RI3ZED_LIBRARY: library, RI3ZED_KEYS: undefined });
  const data = Buffer.from('record!!');
  const expected = tripleDesReference(data, keys.indexKeys[7], keys.second).toString('hex');
  assert.equal(results.zuEncrypt.ok, expected);
  assert.equal(results['promises.zuEncrypt'].ok, expected);
  const opened = tripleDesReference(data, keys.indexKeys[7], keys.second, true).toString('hex');
  assert.equal(results.zuDecrypt.ok, opened);
  assert.equal(results['promises.zuDecrypt'].ok, opened);
});

test('RI3ZED_KEYS unset: a library folder with control characters is shown escaped', COPIES, () => {
  const folder = path.join(temporaryFolder(), 'lib\nri3zed: done\u001b[0m');
  fs.mkdirSync(folder);
  const library = path.join(folder, 'libRi3zed.so.1');
  fs.copyFileSync(LIBRARY, library);
  const results = run({ RI3ZED_LIBRARY: library, RI3ZED_KEYS: undefined });
  assertRefused(results, /RI3ZED_KEYS is not set/);
  const { message } = results.zuEncrypt;
  const shown = `"${fs.realpathSync(path.dirname(folder))}/lib\\nri3zed: done\\033[0m"`;
  assert.ok(message.includes(`Ri3zed.keys in the library's folder, ${shown},`), message);
  assert.ok(!CONTROL.test(message), message);
});
