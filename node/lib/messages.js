'use strict';
// What an error message may show of a value the user gave. A value (an
// argument, a path, an environment variable) holding 8 or more hexadecimal
// digits in a row may be a key typed into the wrong place, so no message
// shows it; the message names where the value came from instead. A number is
// judged by its decimal digits.

const KEY_LIKE = /[0-9A-Fa-f]{8}/;

function looksLikeKey(value) {
  return KEY_LIKE.test(String(value));
}

function shown(value, origin) {
  return looksLikeKey(value) ? `the ${origin} (not shown: it looks like a key)` : String(value);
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
  return typeof name === 'string' && name && !looksLikeKey(name) ? `an object (${name})` : 'an object';
}

module.exports = { looksLikeKey, shown, kindOf };
