'use strict';
// What an error message may show of a value the user gave. A value (an
// argument, a path, an environment variable) holding 8 or more hexadecimal
// digits in a row may be a key typed into the wrong place, so no message
// shows it; the message names where the value came from instead. A number is
// judged by its decimal digits.
//
// A value holding a control character (U+0000 to U+001F, U+007F to U+009F)
// could act on a terminal or forge a line of its own in a log, so it is shown
// as the ri3zed command shows it, the way git shows such file names: in
// double quotes, with \t, \n, \r, \" and \\, and three octal digits for each
// other byte of its UTF-8 form (\033 for escape). A lone surrogate, which has
// no UTF-8 form, is escaped as the three bytes it would take. A value with a
// double quote is quoted too, so that a quoted value cannot pass for a plain
// one; every other value is shown as it is.

const KEY_LIKE = /[0-9A-Fa-f]{8}/;
// What makes a value quoted: a control character, a double quote, or a lone
// surrogate.
const NEEDS_QUOTING = /[\u0000-\u001f"\u007f-\u009f]|[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/;
const NAMED_ESCAPES = new Map([
  ['\t', 't'],
  ['\n', 'n'],
  ['\r', 'r'],
  ['"', '"'],
  ['\\', '\\'],
]);

function looksLikeKey(value) {
  return KEY_LIKE.test(String(value));
}

// Three octal digits for each byte of character's UTF-8 form (surrogates
// encoded as any other code point).
function octalEscapes(character) {
  const code = character.codePointAt(0);
  let bytes;
  if (code < 0x80) bytes = [code];
  else if (code < 0x800) bytes = [0xc0 | (code >> 6), 0x80 | (code & 0x3f)];
  else bytes = [0xe0 | (code >> 12), 0x80 | ((code >> 6) & 0x3f), 0x80 | (code & 0x3f)];
  return bytes.map((byte) => `\\${byte.toString(8).padStart(3, '0')}`).join('');
}

/** value as a message shows it: as it is, or quoted with C escapes. */
function printableText(value) {
  const text = String(value);
  if (!NEEDS_QUOTING.test(text)) return text;
  let quoted = '"';
  // for...of walks code points: a pair of surrogates is one character.
  for (const character of text) {
    if (NAMED_ESCAPES.has(character)) quoted += `\\${NAMED_ESCAPES.get(character)}`;
    else if (NEEDS_QUOTING.test(character)) quoted += octalEscapes(character);
    else quoted += character;
  }
  return `${quoted}"`;
}

function shown(value, origin) {
  // Escaping adds octal digits, which could join the value's own digits into
  // a run as long as a key's; the escaped text is held to the rule too.
  const printable = printableText(value);
  return looksLikeKey(printable) ? `the ${origin} (not shown: it looks like a key)` : printable;
}

// What kind of value was given, never the value itself.
function kindOf(value) {
  if (value === null) return 'null';
  if (value === undefined) return 'undefined';
  switch (typeof value) {
    case 'string':
      return 'a string';
    case 'number':
      return 'a number';
    case 'bigint':
      return 'a bigint';
    case 'boolean':
      return 'a boolean';
    case 'symbol':
      return 'a symbol';
    case 'function':
      return 'a function';
    default:
      break;
  }
  if (Array.isArray(value)) return 'an Array';
  if (value instanceof ArrayBuffer) return 'an ArrayBuffer';
  if (typeof SharedArrayBuffer !== 'undefined' && value instanceof SharedArrayBuffer) {
    return 'a SharedArrayBuffer';
  }
  const name = value.constructor && value.constructor.name;
  if (typeof name !== 'string' || !name) return 'an object';
  const printable = printableText(name);
  return looksLikeKey(printable) ? 'an object' : `an object (${printable})`;
}

module.exports = { looksLikeKey, printableText, shown, kindOf };
