/// <reference types="node" />

/** Bytes the transforms take: a Buffer, a Uint8Array or any other ArrayBufferView. */
export type Bytes = NodeJS.ArrayBufferView;

/** The largest length a transform accepts: 2^31 - 8. */
export const MAX_LENGTH: 2147483640;

/** Single DES, ECB, under an 8-byte key; 0x00-padded to a multiple of 8. */
export function desEncrypt(data: Bytes, key: Bytes): Buffer;
/** The inverse of desEncrypt; removes no padding. */
export function desDecrypt(data: Bytes, key: Bytes): Buffer;
/** Two-key triple DES, ECB, under key file entry index (0..31); space-padded. */
export function zuEncrypt(data: Bytes, index: number): Buffer;
/** The inverse of zuEncrypt; removes no padding. */
export function zuDecrypt(data: Bytes, index: number): Buffer;
/** A key index in 0..31 from the current time. */
export function getIndexKey(): number;
/**
 * The key check value of the key file the library reads: 6 lower-case hex
 * digits (eight zero bytes through zuEncrypt under index 0, then 1, up to
 * 31; the first 3 bytes). Equal on two machines when they hold the same keys.
 * Throws KeyMaterialError when the key file cannot be used.
 */
export function keyCheckValue(): string;

/** The four transforms on the libuv thread pool, on a copy of their input. */
export const promises: {
  desEncrypt(data: Bytes, key: Bytes): Promise<Buffer>;
  desDecrypt(data: Bytes, key: Bytes): Promise<Buffer>;
  zuEncrypt(data: Bytes, index: number): Promise<Buffer>;
  zuDecrypt(data: Bytes, index: number): Promise<Buffer>;
};

/** ZuEnc or ZuDec refused a call: the key file is missing, unreadable or malformed. */
export class KeyMaterialError extends Error {
  readonly name: 'KeyMaterialError';
  readonly code: 'ERR_RI3ZED_KEY_MATERIAL';
}
