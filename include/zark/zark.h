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

/* ---- Host callbacks, progress and dialogs ------------------------------------------- */
/* (progress exports) */

/* ---- Local service and stored values ------------------------------------------------ */
/* (service exports) */

/* These calls are additions of this API (the engine's own service link, offered to hosts so
 * that tools can read and edit what the jobs stored). Key paths and value names are UTF-16,
 * NUL-terminated; the hive is 0x80000002 (the only one the service accepts) and key paths must
 * lie under "Software\Morvane\ZarkSC". Results: 0 success, 1 no service or any transport
 * failure, 2 no such value, 5 access denied (peer or key path), 87 invalid argument, 234
 * buffer too small, 1359 the service's store failed. */

/* Reads a value into buffer (capacity bytes; null buffer or data_length gives 1). On 0,
 * *data_length is the data's length; on 234 nothing is copied and *data_length is the
 * stored length. *type (may be null) receives the registry type. */
ZK_API int32_t ZkServiceGetValue(uint32_t hive, const char16_t* key_path, const char16_t* value_name,
                                 uint8_t* buffer, uint32_t capacity, uint32_t* data_length, uint32_t* type);
/* Stores a value of the given registry type (1 text, 3 binary, 4 32-bit number, ...),
 * replacing one of the same name; at most 262144 bytes. */
ZK_API int32_t ZkServiceSetValue(uint32_t hive, const char16_t* key_path, const char16_t* value_name,
                                 uint32_t type, const uint8_t* data, uint32_t length);
/* Deletes a value; an empty or null value name deletes every value of the key. */
ZK_API int32_t ZkServiceDeleteValue(uint32_t hive, const char16_t* key_path, const char16_t* value_name);
/* Lists every value of the key and of the keys below it into a new block (*out, which the
 * caller frees with ZkGlobalFree; null on failure). The block holds a little-endian u32
 * count, then per value: u32 key length, key (UTF-8), u32 name length, name (UTF-8), u32
 * type, u32 data length, data. Returns 0, or 234 when the service left values out. */
ZK_API int32_t ZkServiceListValues(uint32_t hive, const char16_t* key_path, ZkGlobal* out);
/* Copies the socket path the service calls use (UTF-8, NUL-terminated) into out. Returns the
 * path's length without the NUL, or -1 when capacity is too small or out is null. */
ZK_API int32_t ZkServiceEndpoint(char* out, int32_t capacity);
/* Copies the value of one service setting (a name starting with "service-", such as
 * "service-program") into out, NUL-terminated. Returns its length, 0 when unset, or -1 for
 * another name, a null out or too small a capacity. */
ZK_API int32_t ZkServiceSetting(const char* name, char* out, int32_t capacity);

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
