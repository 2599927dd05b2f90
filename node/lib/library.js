'use strict';
// Finding and loading the native library, once per process. It is loaded at
// the first call that needs it, not at require(), so requiring the package
// works on a machine without it; a load that fails is tried again at the
// next call. The file is RI3ZED_LIBRARY's path when that is set and not
// empty, and otherwise the system's libRi3zed.so.1 (Ri3zed.dll on Windows)
// through the dynamic loader's own search.

const fs = require('node:fs');
const path = require('node:path');
const koffi = require('koffi');
const { looksLikeKey, printableText } = require('./messages');

const LIBRARY_VARIABLE = 'RI3ZED_LIBRARY';
const SYSTEM_NAME = process.platform === 'win32' ? 'Ri3zed.dll' : 'libRi3zed.so.1';

const SIGNATURES = {
  DesEnc: 'int32_t DesEnc(const uint8_t *input, int32_t length, uint8_t *output, const uint8_t *key)',
  DesDec: 'int32_t DesDec(const uint8_t *input, int32_t length, uint8_t *output, const uint8_t *key)',
  ZuEnc: 'int32_t ZuEnc(const uint8_t *input, int32_t length, uint8_t *output, int32_t index)',
  ZuDec: 'int32_t ZuDec(const uint8_t *input, int32_t length, uint8_t *output, int32_t index)',
  GetIndexKey: 'int32_t GetIndexKey()',
};

let loaded = null;

/** The loaded library: { DesEnc, DesDec, ZuEnc, ZuDec, GetIndexKey, path }. */
function library() {
  if (loaded === null) loaded = open();
  return loaded;
}

function open() {
  const configured = process.env[LIBRARY_VARIABLE] || '';
  const name = configured || SYSTEM_NAME;
  const origin = configured ? LIBRARY_VARIABLE : "the dynamic loader's search path";
  let reason;
  try {
    const handle = koffi.load(name);
    const functions = {};
    try {
      for (const [symbol, signature] of Object.entries(SIGNATURES)) {
        functions[symbol] = handle.func(signature);
      }
    } catch {
      handle.unload();
      throw new MissingExport();
    }
    functions.path = fileOf(name);
    return Object.freeze(functions);
  } catch (error) {
    if (error instanceof MissingExport) {
      reason = 'it loads, but lacks DesEnc, DesDec, ZuEnc, ZuDec or GetIndexKey: not the Ri3zed library';
    } else {
      // The loader's message names the file, which is shown (or hidden) once, before it.
      reason = printableText(String(error && error.message).split(name).join('it'));
      if (looksLikeKey(reason)) reason = 'the system would not load it';
    }
  }
  const printableName = printableText(name);
  const what = looksLikeKey(printableName)
    ? `the path from ${origin} (not shown: it looks like a key)`
    : `${printableName} (${origin})`;
  throw new Error(
    `cannot load the Ri3zed library; tried:\n  ${what}: ${reason}\n` +
      `Set ${LIBRARY_VARIABLE} to the library file's path, or install the library.`,
  );
}

class MissingExport extends Error {}

// The file the library was loaded from, links resolved: the folder the
// library itself searches for Ri3zed.keys. Only error messages use it.
function fileOf(name) {
  if (name.includes('/') || name.includes(path.sep)) {
    try {
      return fs.realpathSync(name);
    } catch {
      return path.resolve(name);
    }
  }
  if (process.platform === 'linux') {
    try {
      for (const line of fs.readFileSync('/proc/self/maps', 'utf8').split('\n')) {
        const start = line.indexOf('/');
        if (start < 0) continue;
        const file = line.slice(start);
        if (path.basename(file).startsWith('libRi3zed.so')) return file;
      }
    } catch {
      // No /proc: the messages say that the system did not tell.
    }
  }
  return '';
}

function isLoaded() {
  return loaded !== null;
}

module.exports = { library, isLoaded, LIBRARY_VARIABLE };
