'use strict';
// The error for a triple-DES call refused because the key material is
// unavailable, and the message that says where the library looks.

const path = require('node:path');
const { looksLikeKey, printableText } = require('./messages');

const KEYS_VARIABLE = 'RI3ZED_KEYS';
const KEY_FILE_NAME = 'Ri3zed.keys';

/**
 * ZuEnc or ZuDec refused a call because the key material is unavailable: the
 * key file is missing, unreadable or malformed. The message names the file
 * when RI3ZED_KEYS is set, and otherwise says where the library's build looks;
 * it never contains key material. The library reads the file again at the
 * first triple-DES call made 100 ms or more after a failed read, so fixing
 * the file needs no restart.
 */
class KeyMaterialError extends Error {
  constructor(message) {
    super(message);
    this.name = 'KeyMaterialError';
    this.code = 'ERR_RI3ZED_KEY_MATERIAL';
  }
}

// path as one word on a POSIX command line.
function quoted(value) {
  if (process.platform === 'win32') return value.includes(' ') ? `"${value}"` : value;
  if (/^[\w@%+=:,./-]+$/.test(value)) return value;
  return `'${value.replace(/'/g, `'"'"'`)}'`;
}

// The error for a refusal by fn (ZuEnc or ZuDec) of the library at libraryPath.
function unavailable(fn, libraryPath) {
  const refused = `${fn} refused: the key material is unavailable.`;
  const again = 'a call made 100 ms or more after this one reads the file again.';
  const configured = process.env[KEYS_VARIABLE] || '';
  if (configured) {
    const printable = printableText(configured);
    let where;
    // A path the message must escape would be no use on a command line as
    // shown; the variable stands for it there.
    let check = `"$${KEYS_VARIABLE}"`;
    if (looksLikeKey(printable)) {
      where = ' (the path is not shown: it looks like a key)';
    } else {
      where = `: ${printable}`;
      if (printable === configured) check = quoted(configured);
    }
    return new KeyMaterialError(
      `${refused} The library reads it from the file named by ${KEYS_VARIABLE}${where}. ` +
        `Run \`ri3zed keys check ${check}\` to see why it cannot be used; ${again}`,
    );
  }
  // The library reads its build's default key file, fixed when it was built
  // (RI3ZED_DEFAULT_KEY_FILE, or else Ri3zed.keys beside it); none of its
  // five functions tells which, so the message says both.
  const folder = libraryPath ? path.dirname(libraryPath) : '';
  const printableFolder = printableText(folder);
  let folderShown;
  if (!folder || !path.isAbsolute(folder)) {
    folderShown = ' (the system did not say where the library file is)';
  } else if (looksLikeKey(printableFolder)) {
    folderShown = ' (not shown: it looks like a key)';
  } else {
    folderShown = `, ${printableFolder},`;
  }
  return new KeyMaterialError(
    `${refused} ${KEYS_VARIABLE} is not set, so the library reads its build's default key file: ` +
      `${KEY_FILE_NAME} in the library's folder${folderShown} unless the library was built with ` +
      'another (RI3ZED_DEFAULT_KEY_FILE, such as /etc/ri3zed/Ri3zed.keys in the Debian packages). ' +
      'Run `ri3zed keys check`, with no path, from the same build or package as the library: it ' +
      `names that file and says why it cannot be used. Or set ${KEYS_VARIABLE} to the key file's ` +
      `path; ${again}`,
  );
}

module.exports = { KeyMaterialError, unavailable, KEYS_VARIABLE };
