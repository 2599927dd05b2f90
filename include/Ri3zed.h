/*
 * Ri3zed: DES and two-key triple DES in ECB mode over caller-owned buffers.
 *
 * Every transform walks its input in 8-byte blocks. A final partial block is
 * completed with a pad byte (0x00 for DesEnc/DesDec, 0x20 - a space - for
 * ZuEnc/ZuDec), so the output is the input length rounded up to a multiple of
 * 8. The output is bare cipher blocks: no header, no length, no IV, no check
 * value. Decryption removes no padding; the caller keeps the real length.
 *
 * Buffer contract shared by the four transforms:
 *   - 0 <= length <= 2^31 - 8 (RI3ZED_MAX_LENGTH), so the result fits int32_t.
 *   - input holds length readable bytes; exactly bytes 0..length-1 are read.
 *   - output has room for the rounded-up length; exactly that many bytes are
 *     written from its start, nothing beyond them.
 *   - output may be the very same pointer as input (in-place); any other
 *     overlap between input and output is refused.
 *   - No alignment is required and no pointer is kept after the call.
 *
 * Result: the rounded-up output length, or -1 when the call was refused. A
 * refused call reads no input and writes no output. Length 0 always returns
 * 0 and touches nothing (for ZuEnc/ZuDec the index must still be valid).
 *
 * Every function may be called from any number of threads at once; there is
 * no initialisation or shutdown call.
 *
 * Resources: no heap memory, and of the calling thread's stack at most
 * RI3ZED_SHORT_CALL_STACK_BYTES (2 KiB; 4 KiB on s390x, whose every frame
 * holds a 160-byte register save area) for a transform of up to
 * RI3ZED_SHORT_CALL_LENGTH (64) bytes and for GetIndexKey,
 * RI3ZED_KEY_READ_STACK_BYTES (4 KiB) for a ZuEnc/ZuDec of as many bytes
 * that reads the key file (the first, and the first after a failed read: the operating
 * system's calls that open and read it take their own stack), and
 * RI3ZED_CALL_STACK_BYTES (16 KiB) for any call, whatever the processor
 * runs; tests hold every build to these, the Windows DLLs under Wine.
 * The library's own imports are bound when it is loaded;
 * where the dynamic loader binds the host's import of a function at its
 * first call (lazy binding), that first call also takes the loader's own
 * stack: up to about 3 KiB on x86-64.
 *
 * Timing: the transforms are constant-time. No DES the library runs
 * branches on, or reads memory at an address that depends on, a key (the
 * caller's or the library's) or the data, at any length, in key preparation
 * as in the cipher: what a transform costs depends on its length alone.
 * Calls of a few dozen blocks run on a DES a block at a time, longer ones on
 * a bitsliced DES, where each costs least. Not constant-time: reading and
 * parsing the key file at the first ZuEnc/ZuDec (and again after a failed
 * read), which takes a time that depends on the file's text, keys included,
 * once per process; and GetIndexKey, whose index is no secret.
 *
 * Calling convention: 32-bit Windows has two builds of Ri3zed.dll, with the
 * same undecorated names at the same ordinals: a cdecl one (the default) and
 * a stdcall one (built with RI3ZED_WIN32_CALLING_CONVENTION set to stdcall).
 * A host must call the functions in the convention of the DLL it ships with,
 * or every call unbalances its stack. RI3ZED_CALL carries the convention: it
 * is __stdcall when RI3ZED_STDCALL is defined before this header is included
 * (a CMake host that links the stdcall build's Ri3zed target gets that
 * definition from it), and empty otherwise. A host's own function pointer
 * types take it too:
 *   int32_t (RI3ZED_CALL *des_enc)(const unsigned char*, int32_t,
 *                                  unsigned char*, const unsigned char*);
 * On 64-bit Windows and elsewhere there is one convention, and RI3ZED_CALL is
 * always empty.
 */
#ifndef RI3ZED_H
#define RI3ZED_H

#include <stdint.h>

#if defined(_WIN32)
/* The DLL's exports and their ordinals come from its module-definition file. */
#define RI3ZED_API
#elif defined(__GNUC__)
#define RI3ZED_API __attribute__((visibility("default")))
#else
#define RI3ZED_API
#endif

/* The exports' calling convention (see "Calling convention" above). */
#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86)) && defined(RI3ZED_STDCALL)
#define RI3ZED_CALL __stdcall
#else
#define RI3ZED_CALL
#endif

/* The largest length a transform accepts: 2^31 - 8. */
#define RI3ZED_MAX_LENGTH 2147483640

/* The most stack a call takes (see "Resources" above): a transform of up to
 * RI3ZED_SHORT_CALL_LENGTH bytes, a call that reads the key file, and any
 * call. */
#define RI3ZED_SHORT_CALL_LENGTH 64
#if defined(__s390x__)
#define RI3ZED_SHORT_CALL_STACK_BYTES 4096
#else
#define RI3ZED_SHORT_CALL_STACK_BYTES 2048
#endif
#define RI3ZED_KEY_READ_STACK_BYTES 4096
#define RI3ZED_CALL_STACK_BYTES 16384

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Single DES, ECB, under the 8 bytes at key, used as they are: parity bits
 * are ignored and weak keys are accepted. Pad byte 0x00.
 *
 * Returns the rounded-up length, or -1 when length is outside
 * 0..RI3ZED_MAX_LENGTH, when input, output or key is null and length > 0,
 * or when output overlaps input other than exactly.
 */
RI3ZED_API int32_t RI3ZED_CALL DesEnc(const unsigned char* input, int32_t length,
                                      unsigned char* output, const unsigned char* key);

/* The inverse of DesEnc under the same key; same contract and results. */
RI3ZED_API int32_t RI3ZED_CALL DesDec(const unsigned char* input, int32_t length,
                                      unsigned char* output, const unsigned char* key);

/*
 * Two-key triple DES (encrypt K1, decrypt K2, encrypt K1), ECB. K1 is entry
 * index (0..31) of the deployment's index key table, K2 its fixed second
 * key. Pad byte 0x20.
 *
 * The key material is read from the file named by the environment variable
 * RI3ZED_KEYS or, where that is unset or empty, from "Ri3zed.keys" beside
 * the loaded library; a build may name another default file instead (the
 * Debian packages read /etc/ri3zed/Ri3zed.keys). It is read at the first
 * ZuEnc/ZuDec call and then stays fixed while the library is loaded. After
 * a failed read, calls are refused at once, without looking at the disk,
 * for 100 ms; the first call after that reads the file again, so a file
 * deployed late is found without a restart, and calls made while it does are
 * refused at once rather than wait for it (only calls made during the very
 * first read wait for its result). A process forked while another thread
 * reads the file gets a child whose calls work as the parent's do.
 *
 * Returns the rounded-up length, or -1 on the DesEnc refusals above (input
 * or output null, bad length, overlap), when index is outside 0..31, or when
 * the key material is missing or malformed. Nothing is written on -1.
 */
RI3ZED_API int32_t RI3ZED_CALL ZuEnc(const unsigned char* input, int32_t length,
                                     unsigned char* output, int32_t index);

/* The inverse of ZuEnc under the same index; same contract and results. */
RI3ZED_API int32_t RI3ZED_CALL ZuDec(const unsigned char* input, int32_t length,
                                     unsigned char* output, int32_t index);

/*
 * A key index in 0..31 for ZuEnc, derived from the current calendar time in
 * whole seconds: calls within the same second return the same index, on any
 * thread. The caller keeps the index for the later ZuDec. Never fails and
 * never needs the key material.
 */
RI3ZED_API int32_t RI3ZED_CALL GetIndexKey(void);

#ifdef __cplusplus
}
#endif

#endif /* RI3ZED_H */
