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

/* Encrypts length bytes of input with the key derived from the password; with compress == 1
 * (no other value) the bytes are packed first. Returns 0 or -1. *output receives a new block
 * holding *length bytes of result; the caller frees it with ZkGlobalFree, also after -1. */
ZK_API int32_t cfBuffEncrypt(const ZkPasswordSpan* password, const uint8_t* input, ZkGlobal* output, int32_t* length, int32_t compress);
/* Reverses cfBuffEncrypt (same password, same compress flag). Returns 0 or -1 (wrong password
 * or damaged data). *output receives a new block holding *length bytes when not null; the
 * caller frees it with ZkGlobalFree, also after -1. */
ZK_API int32_t cfBuffDecrypt(const ZkPasswordSpan* password, const uint8_t* input, ZkGlobal* output, int32_t* length, int32_t compress);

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
