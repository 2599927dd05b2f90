'use strict';
// Shared by the tests: a throwaway key file, the references from OpenSSL
// (node:crypto), and running a script in a fresh Node process.

const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const PACKAGE = path.join(__dirname, '..');

// A temporary folder removed when the test process exits.
function temporaryFolder() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'ri3zed-node-'));
  process.on('exit', () => fs.rmSync(folder, { recursive: true, force: true }));
  return folder;
}

// Writes a key file of 32 random index keys and a random second key, in the
// format of docs/key-file.md, mode 0600. Returns its path and its keys.
function writeKeyFile(folder) {
  const indexKeys = Array.from({ length: 32 }, () => crypto.randomBytes(8));
  const second = crypto.randomBytes(8);
  const lines = ['# Ri3zed key file for a test: one entry per line, "NAME KEY"'];
  // Any order is allowed: the second key first, the index keys backwards.
  lines.push(`second\t${second.toString('hex').toUpperCase()}`);
  for (let index = 31; index >= 0; index -= 1) lines.push(`${index}  ${indexKeys[index].toString('hex')}`);
  const file = path.join(folder, 'Ri3zed.keys');
  fs.writeFileSync(file, lines.join('\n') + '\n', { mode: 0o600 });
  return { file, indexKeys, second };
}

function padded(data, padByte) {
  const length = Math.ceil(data.length / 8) * 8;
  const out = Buffer.alloc(length, padByte);
  Buffer.from(data.buffer, data.byteOffset, data.byteLength).copy(out);
  return out;
}

function ecb(cipher, key, data, decrypt) {
  const make = decrypt ? crypto.createDecipheriv : crypto.createCipheriv;
  const context = make(cipher, key, null);
  context.setAutoPadding(false);
  return Buffer.concat([context.update(data), context.final()]);
}

// Two-key triple DES (K1, K2, K1) by OpenSSL's des-ede-ecb, on data padded with spaces.
function tripleDesReference(data, k1, k2, decrypt = false) {
  return ecb('des-ede-ecb', Buffer.concat([k1, k2]), padded(data, 0x20), decrypt);
}

// The key check value by OpenSSL's des-ede-ecb: eight zero bytes encrypted
// under index key 0 and the second key, the result under index key 1, and so
// on up to 31; the first 3 bytes of the last block, in hex.
function keyCheckValueReference(indexKeys, second) {
  let block = Buffer.alloc(8);
  for (const first of indexKeys) block = tripleDesReference(block, first, second);
  return block.subarray(0, 3).toString('hex');
}

// Single DES by OpenSSL's des-ecb on data padded with 0x00, for each
// [hex data, hex key, decrypt] case. des-ecb is in OpenSSL's legacy
// provider, so a child Node loads it; the cases go over standard input.
function desReferences(cases) {
  const script = `
    const crypto = require('node:crypto');
    const cases = JSON.parse(require('node:fs').readFileSync(0, 'utf8'));
    const out = cases.map(([data, key, decrypt]) => {
      const make = decrypt ? crypto.createDecipheriv : crypto.createCipheriv;
      const context = make('des-ecb', Buffer.from(key, 'hex'), null);
      context.setAutoPadding(false);
      return Buffer.concat([context.update(Buffer.from(data, 'hex')), context.final()]).toString('hex');
    });
    process.stdout.write(JSON.stringify(out));`;
  const input = cases.map(([data, key, decrypt]) => [padded(data, 0).toString('hex'), key.toString('hex'), decrypt]);
  const child = spawnSync(process.execPath, ['--openssl-legacy-provider', '-e', script], {
    input: JSON.stringify(input),
    encoding: 'utf8',
    maxBuffer: 1 << 28,
  });
  if (child.status !== 0) throw new Error(`the des-ecb reference process failed: ${child.stderr}`);
  return JSON.parse(child.stdout).map((hex) => Buffer.from(hex, 'hex'));
}

// Runs script in a new Node process (so the library's state is its own) with
// env added to this one's environment; unset names map to undefined.
function runNode(script, env) {
  const childEnv = { ...process.env };
  for (const [name, value] of Object.entries(env)) {
    if (value === undefined) delete childEnv[name];
    else childEnv[name] = value;
  }
  const child = spawnSync(process.execPath, ['-e', script], { env: childEnv, encoding: 'utf8', cwd: PACKAGE });
  return { status: child.status, stdout: child.stdout, stderr: child.stderr };
}

// Deterministic bytes of a given length (not a key).
function sample(length, seed = 1) {
  const out = Buffer.alloc(length);
  for (let i = 0; i < length; i += 1) out[i] = (i * 31 + seed * 17 + (i >> 8)) & 0xff;
  return out;
}

// A character a terminal or a log could take for more than text: no message
// may hold one.
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

// The lengths around every block edge, and long enough for the bitsliced engine.
const LENGTHS = [0, 1, 7, 8, 9, 15, 16, 17, 1000, 1003, 4096 + 5];

module.exports = {
  PACKAGE,
  CONTROL,
  LENGTHS,
  temporaryFolder,
  writeKeyFile,
  padded,
  tripleDesReference,
  keyCheckValueReference,
  desReferences,
  runNode,
  sample,
};
