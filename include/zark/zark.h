/* zark.h - the C export API of the Zark file-encryption engine (libZarkCipher.so).
 *
 * Every export runs to its end on the calling thread and returns an integer result; no
 * exception crosses this boundary. Wide strings are UTF-16 (char16_t), narrow strings and
 * passwords are bytes in the ANSI code page (a setting, default 932). The host owns every
 * list and record it passes; memory handed back is a ZkGlobal block that the host frees
 * with ZkGlobalFree. */
#ifndef ZARK_ZARK_H
#define ZARK_ZARK_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(ZK_BUILDING_LIBRARY)
#define ZK_API __declspec(dllexport)
#else
#define ZK_API __declspec(dllimport)
#endif
#else
#define ZK_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#else
#include <uchar.h>
#endif

/* ---- Records that cross the boundary ------------------------------------------------ */

/* An ordered list of wide strings passed by the host (the host's string-array object).
 * The engine never keeps a pointer to it beyond the call. */
typedef struct ZkStringList {
  int32_t count;
  const char16_t* const* items;
} ZkStringList;

/* A password exactly as the engine uses it: bytes and a count, no terminator, no
 * conversion. */
typedef struct ZkPasswordSpan {
  const uint8_t* bytes;
  int32_t count;
} ZkPasswordSpan;

/* The 244-byte AES key schedule: bytes 0-239 fifteen round keys in FIPS-197 byte order,
 * byte 240 = 16 x rounds (224 for AES-256), bytes 241-243 zero. A decryption context holds
 * the round keys of the equivalent inverse cipher in the order decryption uses them. */
typedef struct ZkAesContext {
  uint8_t bytes[244];
} ZkAesContext;

/* The host's 1036-byte restore record (little-endian): offset 0, 512 UTF-16 characters, the
 * disguise image path; offset 1024, split size in MiB; offset 1028, put the disguise image
 * into the dellist; offset 1032, write a disguised container's image to the path at 0. */
typedef struct ZkRestoreInfo {
  uint8_t bytes[1036];
} ZkRestoreInfo;

/* ---- Global memory blocks ----------------------------------------------------------- */

/* A movable memory block handed between host and engine (the counterpart of a Win32
 * HGLOBAL). Blocks made by the engine are zero-filled. */
typedef struct ZkGlobalBlock* ZkGlobal;

/* Allocates a zero-filled block of size bytes (0 is allowed). Returns null when memory is
 * short. The block belongs to the caller, who frees it with ZkGlobalFree. */
ZK_API ZkGlobal ZkGlobalAlloc(size_t size);
/* Returns the block's data and counts one lock; null for a null handle. */
ZK_API void* ZkGlobalLock(ZkGlobal block);
/* Drops one lock. Returns 1 while the block is still locked, 0 once it is not. */
ZK_API int32_t ZkGlobalUnlock(ZkGlobal block);
/* The block's size in bytes as allocated (at least the data length the export reported). */
ZK_API size_t ZkGlobalSize(ZkGlobal block);
/* Frees a block, locked or not. A null handle is accepted and ignored. */
ZK_API void ZkGlobalFree(ZkGlobal block);

/* ---- Cipher core -------------------------------------------------------------------- */
/* (cipher exports) */

/* Sets the mode (low 8 bits of mode: 1 ECB, 2 CBC, 3 1-bit CFB) and the 16-byte initial
 * vector (zeros when iv is null) of a first-form cipher record of at least 17 bytes.
 * Returns 1; -4 for another mode, leaving the record untouched; -1 for a null record. */
ZK_API int32_t cipherInit(uint8_t* record, int32_t mode, const uint8_t* iv);

/* Encrypts *length bytes under the key derived from password, first packing them when
 * compress is 1 (any other value: no packing). On 0, *output is a new unlocked block holding
 * *length bytes of padded framing. -1: no output block when packing failed or an argument
 * is null or negative; otherwise (no key from the password) the block exists, holds nothing
 * useful, and the caller frees it. The block belongs to the caller (ZkGlobalFree). */
ZK_API int32_t cfBuffEncrypt(const ZkPasswordSpan* password, const uint8_t* input, ZkGlobal* output, int32_t* length, int32_t compress);

/* Decrypts *length bytes made by cfBuffEncrypt with the same password and compress flag.
 * Without compression *output is a block locked once holding *length plaintext bytes; the
 * result is 0, or -1 for a bad pad count, no key, or a plaintext shorter than 2 bytes (the
 * block still exists, locked, and the caller frees it). With compression (flag 1) a
 * plaintext of 2 bytes or more is unpacked: on 0 *output is the unpacked block (unlocked),
 * on -1 *output is null. -1 without a block for null arguments or a negative length. */
ZK_API int32_t cfBuffDecrypt(const ZkPasswordSpan* password, const uint8_t* input, ZkGlobal* output, int32_t* length, int32_t compress);

/* Applies the padded framing with the host's encryption context to *length bytes; *output
 * receives a new unlocked block of input length + 32 bytes holding *length output bytes.
 * Returns 0; -1 (no block) for null arguments or a negative length, -1 (block made, holding
 * zeros) when byte 240 of the context is not 160, 192 or 224. The caller frees the block. */
ZK_API int32_t BlockEncode(const ZkAesContext* context, const uint8_t* input, ZkGlobal* output, int32_t* length);

/* Undoes the padded framing with the host's decryption context; *output receives a new
 * unlocked block of input length + 32 bytes, *length the plaintext length. Returns 0; -1 for
 * a bad pad count, a bad context or a plaintext shorter than 2 bytes (the block exists in
 * every such case and the caller frees it); -1 without a block for null arguments or a
 * negative length. */
ZK_API int32_t BlockDecode(const ZkAesContext* context, const uint8_t* input, ZkGlobal* output, int32_t* length);

/* Second variants, identical to BlockEncode and BlockDecode. */
ZK_API int32_t BlockEncodeA(const ZkAesContext* context, const uint8_t* input, ZkGlobal* output, int32_t* length);
ZK_API int32_t BlockDecodeA(const ZkAesContext* context, const uint8_t* input, ZkGlobal* output, int32_t* length);

/* Additions of this API for hosts that build their own contexts. ZkAesSetupEncrypt and
 * ZkAesSetupDecrypt fill an AES-256 encryption or decryption context from a 32-byte key;
 * ZkDeriveKey writes the engine's 32-byte key for a password. Each returns 0, or -1 for a
 * null argument (and ZkDeriveKey for an empty password or negative count). The caller should
 * wipe the key and contexts when done. */
ZK_API int32_t ZkAesSetupEncrypt(const uint8_t key[32], ZkAesContext* context);
ZK_API int32_t ZkAesSetupDecrypt(const uint8_t key[32], ZkAesContext* context);
ZK_API int32_t ZkDeriveKey(const ZkPasswordSpan* password, uint8_t key[32]);

/* ---- Host callbacks, progress and dialogs ------------------------------------------- */
/* (progress exports) */

/* ---- Local service and stored values ------------------------------------------------ */
/* (service exports) */

/* ---- Encryption jobs ---------------------------------------------------------------- */
/* (encryption exports) */

/* ---- Decryption jobs, listing and extraction ----------------------------------------- */
/* (decryption exports) */

/* ---- Deletion and secure wiping ----------------------------------------------------- */
/* (deletion exports) */

/* ---- Self-decrypting programs ------------------------------------------------------- */
/* (self-decrypting exports) */

/* ---- Protected files, texts and the stored password --------------------------------- */
/* (protected exports) */

#ifdef __cplusplus
}
#endif

#endif /* ZARK_ZARK_H */
