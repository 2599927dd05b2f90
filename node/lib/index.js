'use strict';
// DES and two-key triple DES in ECB mode through the Ri3zed library.
//
// desEncrypt(data, key), desDecrypt(data, key): single DES under an 8-byte
// key, a final partial block padded with 0x00. zuEncrypt(data, index),
// zuDecrypt(data, index): two-key triple DES under entry index (0..31) of the
// key file and its fixed second key, a final partial block padded with
// spaces. The transforms' results are new Buffers of the input length
// rounded up to a multiple of 8, bare cipher blocks; decryption removes no
// padding. getIndexKey(): an index 0..31 from the clock. keyCheckValue(): 6
// hex digits that name the key file's keys without showing them. `promises`
// has the four transforms run on the libuv thread pool.
//
// Every argument is checked before the library is loaded or called, so a
// wrong argument throws TypeError or RangeError, never a refusal (-1) from
// the library. The one refusal left is ZuEnc's and ZuDec's when the key
// material is unavailable, and that becomes KeyMaterialError.

const { library } = require('./library');
const { KeyMaterialError, unavailable } = require('./errors');
const { shown, kindOf } = require('./messages');

/** The largest length a transform accepts: 2^31 - 8 (RI3ZED_MAX_LENGTH). */
const MAX_LENGTH = 2147483640;
const DES_KEY_LENGTH = 8;
const INDEX_COUNT = 32;

// value's bytes as a Buffer over the same memory (no copy).
function bytesOf(value, name) {
  if (ArrayBuffer.isView(value)) {
    return Buffer.isBuffer(value) ? value : Buffer.from(value.buffer, value.byteOffset, value.byteLength);
  }
  if (typeof value === 'string') {
    throw new TypeError(`${name} must be a Buffer or Uint8Array, not a string; encode it first (Buffer.from(text))`);
  }
  if (value instanceof ArrayBuffer) {
    throw new TypeError(`${name} must be a Buffer or Uint8Array, not an ArrayBuffer; wrap it: new Uint8Array(buffer)`);
  }
  throw new TypeError(`${name} must be a Buffer or Uint8Array, not ${kindOf(value)}`);
}

function checkedData(data) {
  const bytes = bytesOf(data, 'data');
  if (bytes.length > MAX_LENGTH) {
    throw new RangeError(`data is ${bytes.length} bytes; the library takes at most ${MAX_LENGTH} (2^31 - 8)`);
  }
  return bytes;
}

function checkedKey(key) {
  const bytes = bytesOf(key, 'key');
  if (bytes.length !== DES_KEY_LENGTH) {
    throw new RangeError(`key must be ${DES_KEY_LENGTH} bytes, not ${bytes.length}`);
  }
  return bytes;
}

function checkedIndex(index) {
  if (typeof index !== 'number') {
    throw new TypeError(`index must be an integer in 0..${INDEX_COUNT - 1}, not ${kindOf(index)}`);
  }
  if (!Number.isInteger(index)) {
    // A fraction's digits may be a key's; NaN and Infinity are not.
    const given = Number.isNaN(index) || !Number.isFinite(index) ? String(index) : 'a number with a fraction';
    throw new TypeError(`index must be an integer in 0..${INDEX_COUNT - 1}, not ${given}`);
  }
  if (index < 0 || index >= INDEX_COUNT) {
    // A key passed as the index (a number from its hex digits) must not reach
    // a message or a log: the value is shown only when it is short.
    throw new RangeError(`index must be in 0..${INDEX_COUNT - 1}, not ${shown(index, 'value given')}`);
  }
  return index;
}

function roundedUp(length) {
  return Math.ceil(length / 8) * 8;
}

function refusal(fn, loaded) {
  if (fn === 'ZuEnc' || fn === 'ZuDec') return unavailable(fn, loaded.path);
  return new Error(`${fn} refused a call that meets its contract`);
}

function checkResult(result, length, outputLength) {
  if (result !== outputLength) {
    throw new Error(`the library returned ${result} for ${length} bytes, not ${outputLength}`);
  }
}

// One library call on the main thread, into a new Buffer that nothing else holds.
function transform(fn, data, last) {
  const loaded = library();
  const outputLength = roundedUp(data.length);
  const output = Buffer.allocUnsafeSlow(outputLength);
  const result = loaded[fn](data, data.length, output, last);
  if (result === -1) throw refusal(fn, loaded); // nothing was written
  checkResult(result, data.length, outputLength);
  return output;
}

/**
 * Encrypts data (a Buffer or any ArrayBufferView) with single DES in ECB mode
 * under an 8-byte key (DesEnc). The key is used as it is: parity bits are
 * ignored and weak keys accepted. A final partial block is padded with 0x00;
 * the result is a new Buffer of data's length rounded up to a multiple of 8.
 */
function desEncrypt(data, key) {
  return transform('DesEnc', checkedData(data), checkedKey(key));
}

/** The inverse of desEncrypt under the same key; it removes no padding. */
function desDecrypt(data, key) {
  return transform('DesDec', checkedData(data), checkedKey(key));
}

/**
 * Encrypts data with two-key triple DES in ECB mode (ZuEnc) under entry
 * index (0..31) of the key file and its fixed second key. A final partial
 * block is padded with spaces (0x20). Throws KeyMaterialError when the key
 * file cannot be used.
 */
function zuEncrypt(data, index) {
  return transform('ZuEnc', checkedData(data), checkedIndex(index));
}

/** The inverse of zuEncrypt under the same index; it removes no padding. */
function zuDecrypt(data, index) {
  return transform('ZuDec', checkedData(data), checkedIndex(index));
}

/** A key index in 0..31 for zuEncrypt, from the current time (GetIndexKey). */
function getIndexKey() {
  return library().GetIndexKey();
}

const CHECK_VALUE_BYTES = 3;
let knownCheckValue = null;

/**
 * The key check value of the key file the library reads: 6 lower-case hex
 * digits that name its keys without showing them. Eight zero bytes are
 * encrypted with ZuEnc under index 0, the result under index 1, and so on up
 * to index 31; the value is the first 3 bytes of the last result. It depends
 * on all 32 index keys and the second key, so two machines with the same
 * value hold the same key file. `ri3zed keys check` prints the same value.
 * The library keeps its keys while it is loaded, so the value is computed at
 * the first call that succeeds and kept. Throws KeyMaterialError when the key
 * file cannot be used.
 */
function keyCheckValue() {
  if (knownCheckValue === null) knownCheckValue = computedCheckValue();
  return knownCheckValue;
}

function computedCheckValue() {
  const loaded = library();
  // The blocks before the last are cipher text of a known block under each
  // index key: wiped, as only the value's 3 bytes are meant to be seen.
  const block = Buffer.alloc(8);
  try {
    for (let index = 0; index < INDEX_COUNT; index += 1) {
      // In place: the library's output may be its input.
      const result = loaded.ZuEnc(block, block.length, block, index);
      if (result === -1) throw refusal('ZuEnc', loaded);
      checkResult(result, block.length, block.length);
    }
    return block.subarray(0, CHECK_VALUE_BYTES).toString('hex');
  } finally {
    block.fill(0);
  }
}

// The thread-pool calls. At most IN_FLIGHT of them are handed to the FFI at
// once (it refuses calls beyond a fixed number queued); the others wait here,
// in order, each with its own copy of its input.
const IN_FLIGHT = 64;
let running = 0;
const waiting = [];

function start(job) {
  running += 1;
  const { fn, work, length, last, wipe, resolve, reject } = job;
  let loaded;
  const finish = (error, result) => {
    running -= 1;
    if (wipe) wipe.fill(0);
    if (error === null && result === -1) error = refusal(fn, loaded);
    if (error === null && result !== roundedUp(length)) {
      error = new Error(`the library returned ${result} for ${length} bytes, not ${roundedUp(length)}`);
    }
    if (error !== null) {
      work.fill(0); // the copy of the caller's input
      reject(error);
    } else {
      resolve(work);
    }
    const next = waiting.shift();
    if (next !== undefined) start(next);
  };
  try {
    loaded = library();
    // In place: the worker's own buffer holds the input and gets the output.
    loaded[fn].async(work, length, work, last, (error, result) => finish(error ?? null, result));
  } catch (error) {
    finish(error, undefined);
  }
}

function queued(fn, bytes, last, wipe) {
  return new Promise((resolve, reject) => {
    let work;
    try {
      work = Buffer.allocUnsafeSlow(roundedUp(bytes.length));
    } catch (error) {
      if (wipe) wipe.fill(0);
      throw error;
    }
    bytes.copy(work, 0);
    const job = { fn, work, length: bytes.length, last, wipe, resolve, reject };
    if (running < IN_FLIGHT) start(job);
    else waiting.push(job);
  });
}

// A DES call on the pool takes a copy of the key of its own, wiped when it ends.
function queuedDes(fn, bytes, key) {
  const owned = Buffer.allocUnsafeSlow(DES_KEY_LENGTH);
  checkedKey(key).copy(owned);
  return queued(fn, bytes, owned, owned);
}

/**
 * desEncrypt, desDecrypt, zuEncrypt and zuDecrypt returning Promises: the
 * library call runs on the libuv thread pool, so the event loop keeps turning
 * during a large call. The input (and key) is copied when the call is made,
 * so changing it afterwards changes nothing; the copies are the worker's own
 * and the key's is wiped when the call ends. Wrong arguments reject with the
 * errors the synchronous functions throw.
 */
const promises = Object.freeze({
  desEncrypt: async (data, key) => queuedDes('DesEnc', checkedData(data), key),
  desDecrypt: async (data, key) => queuedDes('DesDec', checkedData(data), key),
  zuEncrypt: async (data, index) => queued('ZuEnc', checkedData(data), checkedIndex(index), null),
  zuDecrypt: async (data, index) => queued('ZuDec', checkedData(data), checkedIndex(index), null),
});

module.exports = {
  desEncrypt,
  desDecrypt,
  zuEncrypt,
  zuDecrypt,
  getIndexKey,
  keyCheckValue,
  promises,
  KeyMaterialError,
  MAX_LENGTH,
};
