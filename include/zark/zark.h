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

/* The version of this header; ZkVersion() tells the version of the library in use. */
#define ZK_VERSION_MAJOR 0
#define ZK_VERSION_MINOR 1
#define ZK_VERSION_PATCH 0
#define ZK_VERSION_STRING "0.1.0"

/* Marks the exports. On Windows the DLL's .def file names its exports, undecorated, so the
 * library's own build marks nothing (dllexport as well would export the decorated __stdcall
 * names, "Name@N", beside them); programs that link the static library define ZK_STATIC;
 * every other program imports from the DLL. */
#if defined(_WIN32)
#if defined(ZK_BUILDING_LIBRARY) || defined(ZK_STATIC)
#define ZK_API
#else
#define ZK_API __declspec(dllimport)
#endif
#else
#define ZK_API __attribute__((visibility("default")))
#endif

/* The calling convention of every export and of every host callback. On 32-bit Windows it is
 * __stdcall (WINAPI), the convention Win32 hosts of any language expect of a system-style DLL
 * (Visual Basic, Delphi, .NET P/Invoke by default, scripting bridges): the callee pops its
 * arguments, and the .def file exports the undecorated names. Elsewhere there is one C
 * convention and the macro is empty. Host callbacks are declared with it as well, so that a
 * host function written as WINAPI can be registered directly. */
#if defined(_WIN32) && !defined(_WIN64)
#define ZK_CALL __stdcall
#else
#define ZK_CALL
#endif

#ifdef __cplusplus
extern "C" {
#else
#include <uchar.h>
#endif

/* The library's version as "MAJOR.MINOR.PATCH" (ZK_VERSION_STRING of the header it was
 * built with). The text is static; the caller does not free it. */
ZK_API const char* ZK_CALL ZkVersion(void);

/* ---- Records that cross the boundary ------------------------------------------------ */

/* Records whose fields include pointers have two layouts: on 32-bit systems (the 32-bit
 * Windows DLL, whose hosts rely on the byte offsets given here) every pointer and intptr_t is
 * 4 bytes; on 64-bit systems they are 8 bytes and the fields after them move, as each record
 * lists. ZK_POINTER_BYTES tells which layout the header was read with. Every layout is
 * pinned at the end of this header with static assertions, which C11 and C++ compilers of
 * hosts check as well. */
#if UINTPTR_MAX == 0xFFFFFFFFu
#define ZK_POINTER_BYTES 4
#else
#define ZK_POINTER_BYTES 8
#endif

/* An ordered list of wide strings passed by the host. This is the API's own plain record,
 * {count, items}, not a string-array object of any class library: a host that keeps its
 * strings in such an object passes a ZkStringList over them. The engine never changes the
 * list and never keeps a pointer to it beyond the call.
 * Layout: count at 0; items at 4 (32-bit, 8 bytes in all) or 8 (64-bit, 16 bytes). */
typedef struct ZkStringList {
  int32_t count;
  const char16_t* const* items;
} ZkStringList;

/* A password exactly as the engine uses it: bytes and a count, no terminator, no
 * conversion.
 * Layout: bytes at 0; count at 4 (32-bit, 8 bytes in all) or 8 (64-bit, 16 bytes). */
typedef struct ZkPasswordSpan {
  const uint8_t* bytes;
  int32_t count;
} ZkPasswordSpan;

/* The 244-byte AES key schedule: bytes 0-239 fifteen round keys in FIPS-197 byte order,
 * byte 240 = 16 x rounds (224 for AES-256), bytes 241-243 zero. A decryption context holds
 * the round keys of the equivalent inverse cipher in the order decryption uses them. Bytes
 * only: the same 244 bytes, byte-aligned, on every system. */
typedef struct ZkAesContext {
  uint8_t bytes[244];
} ZkAesContext;

/* The host's 1036-byte restore record (little-endian): offset 0, 512 UTF-16 characters, the
 * disguise image path; offset 1024, split size in MiB; offset 1028, put the disguise image
 * into the dellist; offset 1032, write a disguised container's image to the path at 0. Bytes
 * only: the same 1036 bytes, byte-aligned, on every system. */
typedef struct ZkRestoreInfo {
  uint8_t bytes[1036];
} ZkRestoreInfo;

/* Named offsets of ZkRestoreInfo. */
#define ZK_RESTORE_IMAGE_PATH 0         /* UTF-16 disguise image path, NUL-terminated */
#define ZK_RESTORE_IMAGE_PATH_CHARS 512 /* room at ZK_RESTORE_IMAGE_PATH, NUL included */
#define ZK_RESTORE_SPLIT_MIB 1024       /* 32-bit split size in MiB (0: keep the current one) */
#define ZK_RESTORE_DELETE_IMAGE 1028    /* 32-bit, not 0: the image goes into the dellist */
#define ZK_RESTORE_SAVE_IMAGE 1032      /* 32-bit, not 0: a disguised container's image is saved */
/* The attempt counter of a container or protected file without a limit on wrong passwords
 * (KvEncrypt's attempts argument for no limit, and the counter such a file stores). */
#define ZK_NO_ATTEMPT_LIMIT (-2)
/* The built-in disguise image, named at ZK_RESTORE_IMAGE_PATH. */
#define ZK_DISGUISE_DEFAULT u"ZFE4DEFAULT"

/* The 52-byte record in front of every container entry, as the listing's entry blocks hold it
 * (fields little-endian, as on every host this library runs on; packed to 4 bytes). */
#pragma pack(push, 4)
typedef struct ZkEntryRecord {
  uint64_t size;       /* the entry's size in bytes */
  uint64_t payload;    /* bytes of the entry's payload in this volume */
  uint32_t attributes; /* Windows file attributes */
  uint32_t continues;  /* not 0 when the payload goes on in the next volume */
  uint64_t created;    /* FILETIME values */
  uint64_t accessed;
  uint64_t modified;
  uint32_t name_bytes; /* bytes of the name that follows the record */
} ZkEntryRecord;
#pragma pack(pop)

/* ---- Results ------------------------------------------------------------------------ */

/* Results of the container jobs (cfEncryptProcess, cfEncryptProcessA, cfDecryptProcess,
 * cfDecryptProcessA, cfDecryptProcessOne, cfDecrypt_List_File) and of the single-item exports
 * (Encode, Decode). Each export's comment says which of them it returns. */
#define ZK_OK 0
#define ZK_E_FAILED (-1)             /* input/output, format or argument failure */
#define ZK_E_NOT_CONTAINER (-2)      /* decryption: not a container (Decode: or missing) */
#define ZK_E_DISGUISE_IMAGE (-2)     /* encryption: the disguise image is missing or unreadable */
#define ZK_E_NO_SOURCE (-2)          /* Encode: the source does not exist */
#define ZK_E_CANCELLED (-3)          /* cancelled, or nothing to do (Decode: also unreadable) */
#define ZK_E_WRONG_PASSWORD (-4)     /* wrong password (Decode: also a path too long) */
#define ZK_E_PATH_TOO_LONG (-4)      /* Encode: the source path is too long */
#define ZK_E_NOTHING (-5)            /* nothing to encrypt or decrypt (no data) */
#define ZK_E_EMPTY_PASSWORD (-6)     /* Encode, Decode */
#define ZK_E_NO_ATTEMPTS (-7)        /* decryption: attempts used up */
#define ZK_E_BAD_ATTEMPTS (-7)       /* Encode: attempts not 0 or 3..10 */
#define ZK_E_NO_OUTPUT_FOLDER (-8)   /* Encode, Decode */
#define ZK_E_DECLINED (-10)          /* an overwrite was declined */
#define ZK_E_WINDOW (-12)            /* Encode, Decode: no window, or cancelled while measuring */
#define ZK_E_OUTPUT_EXISTS (-15)     /* Encode (overwrite mode 0), ZkBuildSelfDecryptingExe */
#define ZK_E_EMPTY_PATH (-16)        /* Encode, Decode */
#define ZK_E_PROGRAM_DECLINED (-17)  /* Encode, ZkBuildSelfDecryptingExe: replacing declined */
#define ZK_E_FOLDER_IN_THE_WAY (-18) /* Encode: a folder has the output's name */
#define ZK_E_DISK_FULL (-20)
/* Encode's positive results. */
#define ZK_ENCODE_DECLINED 1 /* an existing output was kept */
/* Self-decrypting programs built with their personalisation stopped (ZkBuildSelfDecryptingExe,
 * Encode); ZK_SFX_REPLACED_CONTAINER is added when a container named ".exe" was replaced. */
#define ZK_SFX_ICON_UNREADABLE 3
#define ZK_SFX_NO_SECOND_TEXT 4
#define ZK_SFX_NO_FIRST_TEXT 5
#define ZK_SFX_NO_IMAGE 6
#define ZK_SFX_ICON_NOT_WRITTEN 7
#define ZK_SFX_REPLACED_CONTAINER 130

/* Results of the cipher instance API (cipherInit). */
#define ZK_CIPHER_OK 1
#define ZK_CIPHER_NULL (-1)
#define ZK_CIPHER_BAD_MODE (-4)

/* Results of the protected-file and password exports (Kv...). */
#define ZK_KV_OK 1
#define ZK_KV_FAILED 0
#define ZK_KV_CANCELLED 2          /* KvDecrypt: the host answered cancel */
#define ZK_KV_NO_VALUE (-1)        /* KvVerifyPassword, KvGetHint: nothing stored, or no service */
#define ZK_KV_ERROR (-1)           /* KvDecrypt: damaged, attempts used up, cancelled, other */
#define ZK_KV_EXISTS (-5)          /* KvDecrypt: a target exists and the mode refuses */
#define ZK_KV_WRONG_PASSWORD (-10) /* KvDecrypt: no path or password, or a wrong password */

/* Results of the service exports (ZkService...). */
#define ZK_SERVICE_OK 0
#define ZK_SERVICE_UNAVAILABLE 1
#define ZK_SERVICE_NO_VALUE 2
#define ZK_SERVICE_ACCESS_DENIED 5
#define ZK_SERVICE_INVALID_ARGUMENT 87
#define ZK_SERVICE_MORE_DATA 234
#define ZK_SERVICE_STORE_FAILED 1359

/* Results of ZkWipe, and its report's volume kinds. */
#define ZK_WIPE_GONE 1
#define ZK_WIPE_STAYS 0
#define ZK_WIPE_MISSING (-1)
#define ZK_WIPE_REFUSED (-2)
#define ZK_WIPE_BAD_METHOD (-3)
#define ZK_VOLUME_NONE 0
#define ZK_VOLUME_FAT12 1
#define ZK_VOLUME_FAT16 4
#define ZK_VOLUME_NTFS 7
#define ZK_VOLUME_FAT32 11

/* Results of DeleteFolders. */
#define ZK_DELETE_REMOVED 1
#define ZK_DELETE_KEPT 0
#define ZK_DELETE_MISSING (-1)

/* A short English description of a result of the container jobs and the single-item exports
 * (the ZK_OK and ZK_E_ values, and Encode's positive results), for messages and logs. Never
 * null; the text is static and stays valid. Other values give "unknown result". */
ZK_API const char* ZK_CALL ZkResultText(int32_t result);

/* ---- Stored values ------------------------------------------------------------------ */

/* The only hive the value service accepts (the local-machine hive). */
#define ZK_HIVE_LOCAL_MACHINE 0x80000002u
/* The product's key; every stored value lies under it. */
#define ZK_PRODUCT_KEY u"Software\\Morvane\\ZarkSC"
/* The keys of the lists the jobs store, one value "0", "1", ... per element (binary, UTF-16LE
 * without terminator). */
#define ZK_DELLIST_KEY ZK_PRODUCT_KEY u"\\dellist"
#define ZK_RESLIST_KEY ZK_PRODUCT_KEY u"\\reslist"
#define ZK_SKIPLIST_KEY ZK_PRODUCT_KEY u"\\skiplist"
#define ZK_OUTLIST_KEY ZK_PRODUCT_KEY u"\\outlist"

/* ---- Global memory blocks ----------------------------------------------------------- */

/* A movable memory block handed between host and engine (the counterpart of a Win32
 * HGLOBAL). Blocks made by the engine are zero-filled. */
typedef struct ZkGlobalBlock* ZkGlobal;

/* Allocates a zero-filled block of size bytes (0 is allowed). Returns null when memory is
 * short. The block belongs to the caller, who frees it with ZkGlobalFree. */
ZK_API ZkGlobal ZK_CALL ZkGlobalAlloc(size_t size);
/* Returns the block's data and counts one lock; null for a null handle. */
ZK_API void* ZK_CALL ZkGlobalLock(ZkGlobal block);
/* Drops one lock. Returns 1 while the block is still locked, 0 once it is not. */
ZK_API int32_t ZK_CALL ZkGlobalUnlock(ZkGlobal block);
/* The block's size in bytes as allocated: at least the size asked for, or the data length the
 * export reported (on Windows a block may be larger; one of 0 bytes has 1). */
ZK_API size_t ZK_CALL ZkGlobalSize(ZkGlobal block);
/* Frees a block, locked or not. A null handle is accepted and ignored. */
ZK_API void ZK_CALL ZkGlobalFree(ZkGlobal block);

/* ---- Secrets in the host ------------------------------------------------------------ */

/* Overwrites size bytes at p with zeros in a way the compiler cannot remove: for a host's
 * copies of passwords and keys. A null p or a size of 0 does nothing. */
ZK_API void ZK_CALL ZkSecureZero(void* p, size_t size);
/* Makes the calling process not dumpable and its core-file limit zero, so that a crash while
 * it holds a password writes no core file. Returns 1, or 0 when the system refused. */
ZK_API int32_t ZK_CALL ZkDisableCoreDumps(void);

/* ---- Cipher core -------------------------------------------------------------------- */
/* (cipher exports) */

/* Sets the mode (low 8 bits of mode: 1 ECB, 2 CBC, 3 1-bit CFB) and the 16-byte initial
 * vector (zeros when iv is null) of a first-form cipher record of at least 17 bytes.
 * Returns 1; -4 for another mode, leaving the record untouched; -1 for a null record. */
ZK_API int32_t ZK_CALL cipherInit(uint8_t* record, int32_t mode, const uint8_t* iv);

/* Encrypts *length bytes under the key derived from password, first packing them when
 * compress is 1 (any other value: no packing). On 0, *output is a new unlocked block holding
 * *length bytes of padded framing. -1: no output block when packing failed or an argument
 * is null or negative; otherwise (no key from the password) the block exists, holds nothing
 * useful, and the caller frees it. The block belongs to the caller (ZkGlobalFree). */
ZK_API int32_t ZK_CALL cfBuffEncrypt(const ZkPasswordSpan* password, const uint8_t* input, ZkGlobal* output,
                                     int32_t* length, int32_t compress);

/* Decrypts *length bytes made by cfBuffEncrypt with the same password and compress flag.
 * Without compression *output is a block locked once holding *length plaintext bytes; the
 * result is 0, or -1 for a bad pad count, no key, or a plaintext shorter than 2 bytes (the
 * block still exists, locked, and the caller frees it). With compression (flag 1) a
 * plaintext of 2 bytes or more is unpacked: on 0 *output is the unpacked block (unlocked),
 * on -1 *output is null. -1 without a block for null arguments or a negative length. */
ZK_API int32_t ZK_CALL cfBuffDecrypt(const ZkPasswordSpan* password, const uint8_t* input, ZkGlobal* output,
                                     int32_t* length, int32_t compress);

/* Applies the padded framing with the host's encryption context to *length bytes; *output
 * receives a new unlocked block of input length + 32 bytes holding *length output bytes.
 * Returns 0; -1 (no block) for null arguments or a negative length, -1 (block made, holding
 * zeros) when byte 240 of the context is not 160, 192 or 224. The caller frees the block. */
ZK_API int32_t ZK_CALL BlockEncode(const ZkAesContext* context, const uint8_t* input, ZkGlobal* output,
                                   int32_t* length);

/* Undoes the padded framing with the host's decryption context; *output receives a new
 * unlocked block of input length + 32 bytes, *length the plaintext length. Returns 0; -1 for
 * a bad pad count, a bad context or a plaintext shorter than 2 bytes (the block exists in
 * every such case and the caller frees it); -1 without a block for null arguments or a
 * negative length. */
ZK_API int32_t ZK_CALL BlockDecode(const ZkAesContext* context, const uint8_t* input, ZkGlobal* output,
                                   int32_t* length);

/* Second variants, identical to BlockEncode and BlockDecode. */
ZK_API int32_t ZK_CALL BlockEncodeA(const ZkAesContext* context, const uint8_t* input, ZkGlobal* output,
                                    int32_t* length);
ZK_API int32_t ZK_CALL BlockDecodeA(const ZkAesContext* context, const uint8_t* input, ZkGlobal* output,
                                    int32_t* length);

/* Additions of this API for hosts that build their own contexts. ZkAesSetupEncrypt and
 * ZkAesSetupDecrypt fill an AES-256 encryption or decryption context from a 32-byte key;
 * ZkDeriveKey writes the engine's 32-byte key for a password. Each returns 0, or -1 for a
 * null argument (and ZkDeriveKey for an empty password or negative count). The caller should
 * wipe the key and contexts when done. */
ZK_API int32_t ZK_CALL ZkAesSetupEncrypt(const uint8_t key[32], ZkAesContext* context);
ZK_API int32_t ZK_CALL ZkAesSetupDecrypt(const uint8_t key[32], ZkAesContext* context);
ZK_API int32_t ZK_CALL ZkDeriveKey(const ZkPasswordSpan* password, uint8_t key[32]);

/* ---- Host callbacks, progress and dialogs ------------------------------------------- */
/* (progress exports) */

/* Everything the engine would show in a window reaches the host through one registered record
 * of callbacks. The engine keeps the logic (when to ask, what an answer changes, the time-left
 * estimate, the cancel confirmation, text shortening); the host only renders and answers.
 * Callbacks run on the thread that called the export, inside the export. Texts are
 * zero-terminated UTF-16 and live only for the duration of the callback. A null callback
 * behaves as the default host does (see ZkSetHostCallbacks). */

/* Message-box buttons (the `buttons` argument of message_box). */
#define ZK_MB_OK 0
#define ZK_MB_OKCANCEL 1
#define ZK_MB_ABORTRETRYIGNORE 2
#define ZK_MB_YESNOCANCEL 3
#define ZK_MB_YESNO 4
#define ZK_MB_RETRYCANCEL 5
/* Message-box icons (the `icon` argument of message_box). */
#define ZK_MB_ICONNONE 0
#define ZK_MB_ICONERROR 0x10
#define ZK_MB_ICONQUESTION 0x20
#define ZK_MB_ICONWARNING 0x30
#define ZK_MB_ICONINFORMATION 0x40
/* Answers of message boxes and of the OK/Cancel questions. */
#define ZK_ID_OK 1
#define ZK_ID_CANCEL 2
#define ZK_ID_ABORT 3
#define ZK_ID_RETRY 4
#define ZK_ID_IGNORE 5
#define ZK_ID_YES 6
#define ZK_ID_NO 7
/* Answers of the four-button overwrite question. */
#define ZK_OVERWRITE_CANCEL 0
#define ZK_OVERWRITE_YES 1
#define ZK_OVERWRITE_ALL 2
#define ZK_OVERWRITE_NO 3
/* Clip kinds passed to progress_open: encryption and decryption jobs; any other value shows
 * no clip. */
#define ZK_CLIP_ENCRYPT 10
#define ZK_CLIP_DECRYPT 11
/* The message number of the listing entry callback (kept from the host window protocol). */
#define ZK_MSG_LIST_ENTRY 0x8009

/* Stable identifiers of the engine's own texts (captions, messages, the time-left line and
 * the fixed file lines), handed to hosts with the exact text so that a host can show the text
 * in its own language. New texts get new numbers; a number never changes its meaning. The
 * questions (overwrite, empty folders) have callbacks of their own and need no identifier. */
#define ZK_TEXT_NONE 0 /* not one of the engine's texts (a path, a host's own caption) */
#define ZK_TEXT_PRODUCT_CAPTION 1
#define ZK_TEXT_CANCEL_QUESTION 2
#define ZK_TEXT_MINUTES_LEFT 3 /* `number` minutes */
#define ZK_TEXT_SECONDS_LEFT 4 /* `number` seconds */
#define ZK_TEXT_PREPARING_FILES 5
#define ZK_TEXT_FINISHING 6
#define ZK_TEXT_ENCRYPTING 7       /* caption of an encryption job */
#define ZK_TEXT_DECRYPTING 8       /* caption of a decryption job */
#define ZK_TEXT_BUILDING_PROGRAM 9 /* caption of a self-decrypting build */
#define ZK_TEXT_ERROR_CAPTION 10
#define ZK_TEXT_ENCRYPTION_CANCELLED 11
#define ZK_TEXT_DECRYPTION_CANCELLED 12
#define ZK_TEXT_NOT_FOUND 13 /* `arg`: the path that was not found */
#define ZK_TEXT_CANNOT_READ 14
#define ZK_TEXT_DISGUISE_MISSING 15
#define ZK_TEXT_UNREADABLE_ITEM 16 /* `arg`: the item */
#define ZK_TEXT_NAME_TOO_LONG 17   /* `arg`: the item */
#define ZK_TEXT_DELETION_STOPPED 18
#define ZK_TEXT_SPLIT_TOO_SMALL 19
#define ZK_TEXT_WRITE_LINK 20     /* `arg`: a restored file not written: a link in its place or on the way */
#define ZK_TEXT_WRITE_NOT_FILE 21 /* `arg`: a restored file not written: a folder, FIFO or device there */
#define ZK_TEXT_CANNOT_WRITE 22   /* `arg`: a restored file that could not be written */
#define ZK_TEXT_CONTROL_NAME 23   /* `arg`: an entry name with control characters (escaped) */
#define ZK_TEXT_LAST 23           /* the highest identifier so far */

/* One text as the engine hands it to a host: its identifier (ZK_TEXT_*), the exact text as
 * the plain callbacks receive it, and the value put into it (`arg` for a path, `number` for a
 * count). Valid for the length of the callback. */
typedef struct ZkText {
  int32_t id;
  const char16_t* exact;
  const char16_t* arg; /* null when the text takes none */
  int32_t number;
} ZkText;

/* A node of one of the host's two tree controls, opaque to the engine; 0 is the root. */
typedef intptr_t ZkHostNode;

/* The host's callbacks. Set `size` to sizeof(ZkHostCallbacks); fields beyond `size` count as
 * null, so a host built against an older, shorter record keeps working. */
typedef struct ZkHostCallbacks {
  uint32_t size; /* sizeof(ZkHostCallbacks) as the host was built */
  void* user;    /* passed back as the first argument of every callback */

  /* ---- progress views (several may be open at once; each has its own token) ---- */
  /* Opens a view with a caption and a clip kind (ZK_CLIP_*). Returns the host's token for
   * the view, passed back to the calls below; any value, 0 included, is a valid token. */
  intptr_t(ZK_CALL* progress_open)(void* user, const char16_t* caption, int32_t clip_kind);
  /* Replaces the view's caption. */
  void(ZK_CALL* progress_caption)(void* user, intptr_t view, const char16_t* caption);
  /* The view's whole state after a change: the file line (already shortened), the bar
   * position inside range_low..range_high, the time-left line (empty until the first
   * estimate) and the clip kind (-1 when no clip plays: a kind other than 10 and 11, or a
   * clip stopped after a confirmed cancel). The host may redraw
   * lazily; the last state shown before progress_close is the final one. */
  void(ZK_CALL* progress_show)(void* user, intptr_t view, const char16_t* file_line, int32_t position,
                               int32_t range_low, int32_t range_high, const char16_t* time_left,
                               int32_t clip_kind);
  /* Lets the host handle its pending events. Returns nonzero when the user asked to cancel
   * since the last call (Cancel button, Esc, close box, Ctrl-C); the engine then asks for
   * confirmation through message_box and records the cancel only if the answer is ZK_ID_OK. */
  int32_t(ZK_CALL* progress_pump)(void* user, intptr_t view);
  /* Closes the view; its token is not used again. */
  void(ZK_CALL* progress_close)(void* user, intptr_t view);

  /* ---- questions ---- */
  /* A file exists where one is about to be written. `path` is the full path, `path_line` the
   * same shortened for one line; `caption` and `message` (two lines, separated by '\n') are
   * the texts to show. Returns ZK_OVERWRITE_YES, _ALL, _NO or _CANCEL; other values count as
   * cancel. */
  int32_t(ZK_CALL* overwrite)(void* user, const char16_t* caption, const char16_t* path_line,
                              const char16_t* message, const char16_t* path);
  /* The same question with two answers: ZK_ID_OK for yes, ZK_ID_CANCEL for no (any other
   * value counts as no). */
  int32_t(ZK_CALL* overwrite_yes_no)(void* user, const char16_t* caption, const char16_t* path_line,
                                     const char16_t* message, const char16_t* path);
  /* Empty folders would be left out of an encryption: ZK_ID_OK goes on without them,
   * ZK_ID_CANCEL (or any other value) stops the job. */
  int32_t(ZK_CALL* empty_folders)(void* user, const char16_t* caption, const char16_t* message);
  /* A message box: text, caption, icon (ZK_MB_ICON*) and buttons (ZK_MB_*). Returns the
   * ZK_ID_* of the button chosen; a value that is not one of the box's buttons counts as its
   * safe answer (OK, No or Cancel, Abort for abort/retry/ignore). */
  int32_t(ZK_CALL* message_box)(void* user, const char16_t* text, const char16_t* caption, int32_t icon,
                                int32_t buttons);

  /* ---- container listing ---- */
  /* One listed entry (message ZK_MSG_LIST_ENTRY to the host window `window` named by the list
   * context): `entry` is a block holding the 52-byte entry record followed by the entry name
   * as zero-terminated UTF-16. The block belongs to the host from this call on; the host
   * frees it with ZkGlobalFree. */
  void(ZK_CALL* list_entry)(void* user, intptr_t window, uint32_t message, ZkGlobal entry);
  /* Finds the child of `parent` (0: the root) in the tree `tree` (as named by the list
   * context) whose text equals `name` without regard to case. Returns the node, or 0. */
  ZkHostNode(ZK_CALL* tree_find)(void* user, intptr_t tree, ZkHostNode parent, const char16_t* name);
  /* Inserts a child of `parent` (0: the root) in sorted order with the text `name`, the item
   * data `item_data` and the image indexes (-1: none). Returns the new node, or 0 when it
   * could not be inserted. */
  ZkHostNode(ZK_CALL* tree_insert)(void* user, intptr_t tree, ZkHostNode parent, const char16_t* name,
                                   intptr_t item_data, int32_t image, int32_t selected_image);

  /* ---- texts by identifier (optional: when set, called instead of the plain callback) ---- */
  /* message_box with the text and the caption as ZkText records. */
  int32_t(ZK_CALL* message_box_text)(void* user, const ZkText* text, const ZkText* caption, int32_t icon,
                                     int32_t buttons);
  /* progress_open with the caption as a ZkText record. */
  intptr_t(ZK_CALL* progress_open_text)(void* user, const ZkText* caption, int32_t clip_kind);
  /* progress_caption with the caption as a ZkText record. */
  void(ZK_CALL* progress_caption_text)(void* user, intptr_t view, const ZkText* caption);
  /* progress_show with the file line and the time-left line as ZkText records (a file line
   * that names a file has the id ZK_TEXT_NONE). */
  void(ZK_CALL* progress_show_text)(void* user, intptr_t view, const ZkText* file_line, int32_t position,
                                    int32_t range_low, int32_t range_high, const ZkText* time_left,
                                    int32_t clip_kind);
} ZkHostCallbacks;

/* Registers the host's callbacks; the record is copied, so the host may free it afterwards.
 * Null restores the default host, which also answers every callback left null. In
 * ZarkCipher.dll on Windows that is the library's own windows: the progress window, questions
 * and message boxes from the DLL's templates, entries sent to the list context's window (an
 * HWND) and nodes inserted into its tree-view controls (HWNDs); a host that registers any
 * progress-view callback, or either tree callback, gets the rest of that group from the
 * silent host. Elsewhere it is the silent host: views draw nothing and are never cancelled,
 * the overwrite questions answer no, the empty-folder question answers OK (go on without the
 * empty folders), message boxes answer OK, No or Cancel as their buttons allow, listed entry
 * blocks are freed and the trees stay empty. Returns 1, or 0 (and keeps the current host)
 * when `size` is smaller than the `size` and `user` fields. Views that are already open keep
 * the callbacks they were opened with. */
ZK_API int32_t ZK_CALL ZkSetHostCallbacks(const ZkHostCallbacks* callbacks);

/* The host progress window: one process-wide view that the host drives, and that the
 * protected-file exports report into. */
/* Closes the host progress window if one is open and opens a new one with the caption and
 * clip kind. Returns 1; 0 only when memory is short. */
ZK_API int32_t ZK_CALL ShowProg(const char16_t* caption, int32_t clip_kind);
/* Sets the range to 0..maximum and the step, then the position to 0 (handling the host's
 * pending events first). Returns the position before the reset; 0 without a window. */
ZK_API int32_t ZK_CALL ShowRange(int32_t maximum, int32_t step);
/* Sets the step increment. Returns the previous step; 0 without a window. */
ZK_API int32_t ZK_CALL ShowStep(int32_t step);
/* Handles pending events, then sets the position. Returns the previous position; 0 without
 * a window. */
ZK_API int32_t ZK_CALL ShowSet(int32_t position);
/* Handles pending events, advances the bar by one step and updates the time-left line.
 * Returns the position before the step; 0 without a window. */
ZK_API int32_t ZK_CALL ShowPos(void);
/* Handles pending events and returns the current position; 0 without a window. */
ZK_API int32_t ZK_CALL GetShowPos(void);
/* Shows the text (shortened to one line) as the window's file line; ignored without a
 * window or with a null text. */
ZK_API void ZK_CALL ShowFile(const char16_t* text);
/* Handles pending events. Returns 1 if the user confirmed a cancel since the last call (and
 * clears it), else 0; 0 without a window. */
ZK_API int32_t ZK_CALL CheckStatus(void);
/* Closes the host progress window. Returns 1 if one was open, 0 if none was. */
ZK_API int32_t ZK_CALL DelProg(void);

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
ZK_API int32_t ZK_CALL ZkServiceGetValue(uint32_t hive, const char16_t* key_path, const char16_t* value_name,
                                         uint8_t* buffer, uint32_t capacity, uint32_t* data_length,
                                         uint32_t* type);
/* Stores a value of the given registry type (1 text, 3 binary, 4 32-bit number, ...),
 * replacing one of the same name; at most 262144 bytes. */
ZK_API int32_t ZK_CALL ZkServiceSetValue(uint32_t hive, const char16_t* key_path, const char16_t* value_name,
                                         uint32_t type, const uint8_t* data, uint32_t length);
/* Deletes a value; an empty or null value name deletes every value of the key. */
ZK_API int32_t ZK_CALL ZkServiceDeleteValue(uint32_t hive, const char16_t* key_path,
                                            const char16_t* value_name);
/* Lists every value of the key and of the keys below it into a new block (*out, which the
 * caller frees with ZkGlobalFree; null on failure). The block holds a little-endian u32
 * count, then per value: u32 key length, key (UTF-8), u32 name length, name (UTF-8), u32
 * type, u32 data length, data. Returns 0, or 234 when the service left values out. */
ZK_API int32_t ZK_CALL ZkServiceListValues(uint32_t hive, const char16_t* key_path, ZkGlobal* out);
/* Copies the socket path the service calls use (UTF-8, NUL-terminated) into out. Returns the
 * path's length without the NUL, or -1 when capacity is too small or out is null. */
ZK_API int32_t ZK_CALL ZkServiceEndpoint(char* out, int32_t capacity);
/* Keeps the value service from ending for being idle while this process runs (a connection
 * held open until the process ends). Returns ZK_SERVICE_OK when held, ZK_SERVICE_UNAVAILABLE
 * when no service answers, or the status of a service that answered without holding. */
ZK_API int32_t ZK_CALL ZkServiceHold(void);
/* The process id of the value service answering at the socket in use, or -1 when none answers. */
ZK_API int64_t ZK_CALL ZkServiceProcessId(void);
/* Copies the value of one service setting (a name starting with "service-", such as
 * "service-program") into out, NUL-terminated. Returns its length, 0 when unset, or -1 for
 * another name, a null out or too small a capacity. */
ZK_API int32_t ZK_CALL ZkServiceSetting(const char* name, char* out, int32_t capacity);

/* The lists of this process's last container job. The stored lists (ZK_DELLIST_KEY, ...) are
 * shared by every process on the machine, so a job of another process may replace them before
 * they are read back; the same lists are kept here, per process, from the start of one job
 * (cfEncryptProcess, cfEncryptProcessA, cfDecryptProcess, cfDecryptProcessA,
 * cfDecryptProcessOne) to the start of the next. `list` is one of the ZK_JOB_LIST_ values. */
#define ZK_JOB_LIST_DEL 0
#define ZK_JOB_LIST_RES 1
#define ZK_JOB_LIST_SKIP 2
#define ZK_JOB_LIST_OUT 3
/* The number of elements the last job put into the list (0 when it wrote none), or -1 for an
 * unknown list. */
ZK_API int32_t ZK_CALL ZkJobListCount(int32_t list);
/* Copies element index of the list into out (capacity characters, NUL-terminated) and returns
 * its length in characters without the NUL. When out is null or capacity is not more than
 * that length nothing is copied and the length is still returned. -1 for an unknown list or
 * an index outside the list. */
ZK_API int32_t ZK_CALL ZkJobListItem(int32_t list, int32_t index, char16_t* out, int32_t capacity);

/* The ANSI code page that passwords and hints are in (the setting "ansi-codepage", decimal
 * or 0x hexadecimal, default 932). Returns 0 when the setting holds no code page number; then
 * a message naming the value and where it was set is copied into message (NUL-terminated,
 * cut to capacity; message may be null). */
ZK_API int32_t ZK_CALL ZkAnsiCodePage(char* message, int32_t capacity);

/* ---- Text conversions --------------------------------------------------------------- */

/* UTF-8 -> UTF-16, the engine's own strict decoder: overlong forms, surrogates, values past
 * U+10FFFF and cut sequences are refused (-1). Otherwise returns the number of UTF-16 units
 * of the whole text; they are written to out, NUL-terminated, when capacity exceeds it. */
ZK_API int32_t ZK_CALL ZkUtf8ToUtf16(const char* text, int32_t length, char16_t* out, int32_t capacity);
/* UTF-16 -> UTF-8 the same way. A lone surrogate is refused (-1), or written as U+FFFD when
 * replace is nonzero (for showing text). */
ZK_API int32_t ZK_CALL ZkUtf16ToUtf8(const char16_t* text, int32_t length, int32_t replace, char* out,
                                     int32_t capacity);
/* UTF-16 <-> a Windows code page (code_page 932, 1252, ...; 65001 is UTF-8), exactly as the
 * engine converts passwords, hints and recorded names, so that a host converting typed text
 * gets the bytes the Windows build would get: no best-fit look-alikes, nothing replaced. A
 * character the code page lacks, or bytes not valid in it, give -1; a code page the system
 * cannot convert gives -2. Otherwise returns the length of the whole result (bytes, or UTF-16
 * units), written NUL-terminated to out when capacity exceeds it. */
ZK_API int32_t ZK_CALL ZkUtf16ToCodePage(const char16_t* text, int32_t length, int32_t code_page, char* out,
                                         int32_t capacity);
ZK_API int32_t ZK_CALL ZkCodePageToUtf16(const char* bytes, int32_t length, int32_t code_page, char16_t* out,
                                         int32_t capacity);

/* ---- Encryption jobs ---------------------------------------------------------------- */
/* (encryption exports) */

/* Encrypts every item (file or folder, full UTF-16 paths) of `sources` into a container of
 * its own beside it: layout 0 chunked, otherwise stream; delete_mode above 0 puts the items
 * into the dellist after success (nothing is deleted here); attempts 0 is unlimited;
 * options bits 24-31 must be 21 (bits 16-23 the revision byte; bits 0-3 not 0: the first
 * volume, named ".000", becomes a self-decrypting program ".exe" built from the installation
 * folder's stub, and the reslist names the program); skip not 0 leaves containers out. `info` (may
 * be null) names the disguise image (offset 0, "ZFE4DEFAULT" for the built-in one) and the
 * split size in MiB (offset 1024). Results: 0, -1 failure, -2 disguise image unreadable, -3
 * cancelled or nothing to do, -5 total size 0. The volumes made go to the reslist. */
ZK_API int32_t ZK_CALL cfEncryptProcess(const ZkStringList* sources, const char* password, int32_t layout,
                                        int32_t delete_mode, int32_t attempts, int32_t options, int32_t skip,
                                        ZkRestoreInfo* info);
/* As cfEncryptProcess, with a destination folder per item in `destinations` ("*---*" keeps
 * the item's folder); skip bits 16-19 replace an existing container without asking; items
 * left out go to the skiplist. */
ZK_API int32_t ZK_CALL cfEncryptProcessA(const ZkStringList* sources, const char* password, int32_t layout,
                                         int32_t delete_mode, int32_t attempts, int32_t options, int32_t skip,
                                         const ZkStringList* destinations, ZkRestoreInfo* info);

/* Encrypts one file or folder (full UTF-16 path, under 256 characters) into one container
 * output_folder/output_name (both trimmed of spaces; an empty folder means the source's
 * folder, an empty name gives "report_doc.zf4" for "report.doc", "README.zf4", ".profile.zf4").
 * self_decrypting 1 turns the container into a program (".exe") personalised with the texts
 * (at most 250 characters each) and the ".ico" icon; delete_mode 0 keeps the source, 1
 * deletes it (file or folder), 2 wipes it, always after success only; overwrite_mode 0
 * refuses an existing output, 1 replaces it, 2 asks; layout 0 chunked, 1 stream; attempts 0
 * (unlimited) or 3..10; progress 1 shows a window. Modes are clamped to their ranges.
 * Results: 0; 1 overwrite declined; 3..7 program built with its personalisation stopped
 * (see ZkBuildSelfDecryptingExe); -1 failure; -3 nothing to encrypt or cancelled; -4 source
 * path too long; -6 empty password; -7 bad attempts; -8 output folder missing; -12 window
 * not opened or cancelled while measuring; -15 output exists (mode 0); -16 empty source;
 * -17 replacing the program declined; -18 a folder has the output's name. delete_mode 2
 * destroys the source with the secure wipe (the passes of the setting wipe-method), and
 * wipes the intermediate container once a program took its place; a folder holding what a
 * container cannot keep (links, unreadable names) is kept with either mode. */
ZK_API int32_t ZK_CALL Encode(const char16_t* source, const char* password, const char16_t* second_text,
                              int32_t self_decrypting, int32_t delete_mode, int32_t overwrite_mode,
                              int32_t layout, int32_t attempts, const char16_t* output_folder,
                              const char16_t* output_name, const char16_t* first_text, int32_t progress,
                              const char16_t* icon);

/* ---- Decryption jobs, listing and extraction ----------------------------------------- */
/* (decryption exports) */

/* Restores each container of the list next to itself (a container is named by any of its
 * volumes, or is a disguised picture). Results: 0; -1 empty list, or a container missing
 * during the size pre-scan; -5 no container or all empty; otherwise the result of the last
 * container read (-2 not a container, -3 cancelled, -4 wrong password, -7 attempts used up,
 * -10 an overwrite declined, -20 disk full). A failure other than -1 ends the job at once and
 * stores no list; -1 goes on with the next container. *counter (may be null) receives the
 * number of containers met when a container fails. The dellist (delete_flag > 0) and the
 * reslist go to the list store. `info` (may be null) is the host's restore record. */
ZK_API int32_t ZK_CALL cfDecryptProcess(const ZkStringList* containers, const char* password,
                                        int32_t delete_flag, int32_t* counter, ZkRestoreInfo* info);

/* As cfDecryptProcess, with a destination folder per container (or the only element for
 * all); the text "*---*" restores next to the container. Also stores the outlist: the
 * top-level item restored from each container. */
ZK_API int32_t ZK_CALL cfDecryptProcessA(const ZkStringList* containers, const char* password,
                                         int32_t delete_flag, const ZkStringList* out_folders,
                                         ZkRestoreInfo* info);

/* Restores the containers into out_folder (a writable buffer of 1024 characters ending in a
 * separator, or null: next to each container); out_folder receives the last restored path.
 * Any failure ends the job with that result. On 0, when at most one entry was restored,
 * *out_text receives a new block holding the restored path as a NUL-terminated wide string
 * (the caller frees it with ZkGlobalFree); otherwise *out_text is left untouched. */
ZK_API int32_t ZK_CALL cfDecryptProcessOne(const ZkStringList* containers, const char* password,
                                           int32_t delete_flag, ZkGlobal* out_text, char16_t* out_folder,
                                           ZkRestoreInfo* info);

/* The list context of cfDecrypt_List_File, held in a ZkGlobal block that the host allocates
 * (zero-filled, at least up to and including `version`) and frees. Fields marked "export" are
 * written by the call; the reserved fields (named by their 32-bit offsets) are not used and
 * stay as the host left them.
 *
 * Byte offsets, 32-bit | 64-bit:
 *     0 |   0  password            40 |  40  progress_range     136 | 160  selection
 *     8 |   8  delete_mode         44 |  48  container_path     140 | 168  mode
 *    24 |  24  predicted_volumes   52 |  60  header[72]         144 | 172  found
 *    36 |  36  bytes_since_step   124 | 136  tree1              148 | 176  image
 *                                 128 | 144  tree2              152 | 180  selected_image
 *                                 132 | 152  tree2_parent       156 | 184  window
 *                                                               160 | 192  has_backslash
 *                                                               164 | 196  version
 * The record is 168 bytes on 32-bit systems and 200 on 64-bit ones. On 32-bit systems these
 * are the offsets the Windows DLL's hosts fill by; 64-bit hosts use the field names. */
typedef struct ZkListContext {
  const char* password; /* host: NUL-terminated ANSI password, or null */
#if ZK_POINTER_BYTES == 4
  uint32_t reserved_4;
#endif
  int32_t delete_mode;            /* host; set to 0 by the export when the user answers No */
  uint32_t reserved_12[3];        /* not used */
  uint32_t predicted_volumes;     /* export: header bytes 56-59 */
  uint32_t reserved_28[2];        /* not used */
  uint32_t bytes_since_step;      /* not written: the engine counts its progress itself */
  int32_t progress_range;         /* export: container size / 40960, 2 when that is 0 */
  const char16_t* container_path; /* export: the path being read (valid during the call) */
  uint32_t reserved_48;           /* not used */
  uint8_t header[72];             /* export: the header, attempt blocks decrypted */
  intptr_t tree1;                 /* host: the first tree, as passed to tree_find/tree_insert */
  intptr_t tree2;                 /* host: the second tree */
  ZkHostNode tree2_parent;        /* host: node of the second tree under which folders go */
  const ZkStringList* selection;  /* host: names to extract; the first is the common prefix */
  int32_t mode;                   /* host: 0 listing, any other value extraction */
  int32_t found;                  /* export: 1 when the current entry is selected */
  int32_t image;                  /* host: image index of second-tree nodes */
  int32_t selected_image;         /* host: selected-image index of second-tree nodes */
  intptr_t window;                /* host: receives the ZK_MSG_LIST_ENTRY entries */
  int32_t has_backslash;          /* export: 1 when the current entry's name has a backslash */
  uint8_t version;                /* export: header byte 51 */
} ZkListContext;

/* The smallest list context block cfDecrypt_List_File accepts: up to and including
 * `version` (165 bytes on 32-bit systems, 197 on 64-bit ones). */
#define ZK_LIST_CONTEXT_MIN_SIZE (offsetof(ZkListContext, version) + 1)

/* The kind of a folder node's item data (ZkListFolderData). */
#define ZK_LIST_FOLDER_KIND 257u

/* Item data of a folder node in the second tree: a 32-byte ZkGlobal block (the handle is the
 * node's item data) owned by the host, who frees it with ZkGlobalFree. It holds the kind
 * ZK_LIST_FOLDER_KIND, the first tree (the context's tree1) and the folder's node in it; the
 * reserved bytes are zero.
 * Byte offsets: kind at 12 on every system; tree1 and node1 at 24 and 28 (4 bytes each) on
 * 32-bit systems, at 16 and 24 (8 bytes each) on 64-bit ones. 32 bytes on both. */
typedef struct ZkListFolderData {
  uint8_t reserved_0[12];
  uint32_t kind;
#if ZK_POINTER_BYTES == 4
  uint8_t reserved_16[8];
#endif
  intptr_t tree1;
  ZkHostNode node1;
} ZkListFolderData;

/* Lists a container into the host's trees (mode 0: every entry is sent to the host as an
 * entry block, folders enter both trees, files the first with their block as item data) or
 * extracts the selected entries (mode not 0) into output_folder: null restores next to the
 * container, a text ending in a separator is a folder (the selection's first element is cut
 * from each name), any other text is the file to write. container_path is a writable buffer
 * of 260 characters that receives the first volume's path. Returns 0, -1, -2, -3, -4 (a
 * wrong password, counted), -7. Without a password the listing shows names and sizes and
 * counts no attempt. */
ZK_API int32_t ZK_CALL cfDecrypt_List_File(char16_t* container_path, const char16_t* output_folder,
                                           ZkGlobal list_context);

/* Restores one container (any of its volumes, or a disguised picture; path of at most 255
 * characters) into output_folder, a writable buffer of 1024 characters that receives the
 * restored path, or null/empty to restore next to the container. reserved is ignored.
 * delete_mode 0 keeps the container, 1 deletes it and every continuation volume, 2 wipes
 * them with the secure wipe (a volume that cannot be wiped, holding only ciphertext, is
 * deleted), after success only; overwrite_mode 0 ask, 1 ask (last
 * Yes), 2 overwrite all, 3 last No; show_progress 1 shows a window. Modes are clamped.
 * Results: 0; -2 missing or not a container; -3 unreadable, empty or cancelled; -4 path too
 * long or wrong password; -6 empty password; -7 attempts used up; -8 output folder missing;
 * -10 an overwrite declined; -12 window not opened or cancelled while scanning; -16 empty
 * path; -20 disk full. */
ZK_API int32_t ZK_CALL Decode(const char16_t* container, char16_t* output_folder, const char* password,
                              int32_t reserved, int32_t delete_mode, int32_t overwrite_mode,
                              int32_t show_progress);

/* Whether something exists at path (UTF-16): 1 when it does, 0 when it does not, for a null
 * path, and for every path inside the temporary-files folder. That folder is the engine's own
 * private one for its scratch files ($TMPDIR/zark-<uid>, else /tmp/zark-<uid>), so users'
 * files anywhere in /tmp are reported as they are. */
ZK_API int32_t ZK_CALL ExistFile(const char16_t* path);

/* ---- Deletion and secure wiping ----------------------------------------------------- */
/* (deletion exports) */

/* Removes the folder path (UTF-16, no trailing separator) with everything in it, through the
 * file system only. Returns -1 when path is null, missing or cannot be listed; 0 when it names
 * a file or a symbolic link (nothing is done) or when something inside resisted removal (the
 * folder stays); 1 when the folder was removed. Links inside are removed, never followed. */
ZK_API int32_t ZK_CALL DeleteFolders(const char16_t* path);

/* What ZkWipe did to one path, summed over the entries it met. */
typedef struct ZkWipeReport {
  int32_t files;             /* files met (links not included) */
  int32_t overwritten;       /* files overwritten in place */
  int32_t cluster_mapped;    /* files overwritten run by run on the raw volume */
  int32_t renamed;           /* entries given ten random names before removal */
  int32_t removed;           /* files, folders and links removed */
  int32_t links;             /* symbolic links removed as links (never followed) */
  int32_t scrubbed;          /* removals whose FAT slots or NTFS record were overwritten raw */
  int32_t raw_skipped;       /* removals done through the file system only */
  int32_t failed;            /* entries left in place, whole or in part */
  int32_t volume_kind;       /* kind of the last raw volume: 1, 4, 11 FAT12/16/32; 7 NTFS; 0 none */
  char16_t problem[260];     /* the first failure or raw-scrub skip, "path: reason", NUL-terminated
                                (cut to fit); empty when there was none */
  int32_t linked;            /* files with other names (hard links): left alone, or wiped with
                                ZK_WIPE_LINKED (their other names stay as empty files) */
  int32_t mounts;            /* mount points inside the tree, left alone with all below them */
  int32_t method;            /* the wipe method used, 1..10 */
  int32_t cancelled;         /* 1 when the user stopped the wipe in its progress window */
  int64_t bytes_total;       /* sizes of the files met, summed */
  int64_t bytes_overwritten; /* bytes of those files written over (method 1 one cluster in three) */
} ZkWipeReport;

/* Securely wipes the file or folder tree at path (UTF-16) with wipe method 1..10, or 0 for the
 * "wipe-method" setting (default 1). Symbolic links are removed as links. Returns 1 when path
 * is gone, 0 when something stays (the report says what and why), -1 for a null or missing
 * path, -2 when path is "/" or a mount point (nothing is done), -3 for a method outside 0..10.
 * report (may be null) is the caller's and is filled on every result. */
ZK_API int32_t ZK_CALL ZkWipe(const char16_t* path, int32_t method, ZkWipeReport* report);

/* Options of ZkWipeEx, or-ed together. ZK_WIPE_LINKED: files that have other names (hard
 * links) are wiped too; their data is gone under every name and the other names stay as empty
 * files (without it such a file is left untouched and reported). ZK_WIPE_PROGRESS: files of
 * 64 MiB or more get a progress window of the registered host, whose cancel stops the wipe. */
#define ZK_WIPE_LINKED 0x1
#define ZK_WIPE_PROGRESS 0x2

/* ZkWipe with options (above); ZkWipe is ZkWipeEx with options 0. A wipe never leaves the
 * file system of path: mount points below it are counted in `mounts` and left alone. */
ZK_API int32_t ZK_CALL ZkWipeEx(const char16_t* path, int32_t method, int32_t options, ZkWipeReport* report);

/* ---- Self-decrypting programs ------------------------------------------------------- */
/* (self-decrypting exports) */

/* Additions of this API: the two builders of self-decrypting programs, for hosts that turn an
 * existing container (or protected file) into a program. The program is the container's path
 * up to the last full stop of its name followed by ".exe" (runnable on this system); the
 * container stays. show_progress > 0 shows a progress window during the build. */

/* Joins the stub "KVHeadJ.dat" (a copy personalised with the texts, at most 250 characters
 * each, and the 32 x 32, 16-colour image of the ".ico" file icon; empty or null strings leave
 * that part out), "ZarkProc.dat" from the library's folder and the container. overwrite_mode:
 * below 1 never replace an existing program, 1 replace it, above 1 ask. Returns 0, or 3..7
 * when built with the personalisation stopped (3 icon unreadable, 4 second text, 5 first
 * text, 6 no such image, 7 icon not written); 130 more when a container named ".exe" was
 * replaced by its program; -15 program exists (mode below 1), -17 replacing declined, -1
 * failure or cancel. */
ZK_API int32_t ZK_CALL ZkBuildSelfDecryptingExe(const char16_t* container, const char16_t* icon,
                                                int32_t overwrite_mode, const char16_t* second_text,
                                                const char16_t* first_text, int32_t show_progress);
/* Joins "ZarkSelf.dat" and "ZarkProc.dat" of the installation folder (the stored value "Path"
 * read through the service; without one, the folder of the library's own stub files) and the
 * container, unchanged. Returns 0 (also for a container path without a full stop: nothing
 * built), 1 when the user did not confirm replacing an existing program, -1 when a file
 * cannot be read or written, or the user cancelled. Both builders write the program under a
 * working name and give it its name only when it is complete. */
ZK_API int32_t ZK_CALL ZkBuildSelfDecryptingExeFromInstall(const char16_t* container, int32_t show_progress);
/* Why the last self-decrypting build on this thread failed or kept an existing program (also
 * a build inside an encryption job): which file is missing or unreadable, a full disk, a
 * cancel. Empty after a successful build. The text stays valid until the next build on this
 * thread; the caller does not free it. */
ZK_API const char16_t* ZK_CALL ZkSelfDecryptingBuildError(void);

/* ---- Protected files, texts and the stored password --------------------------------- */
/* (protected exports) */

/* Protected files (".zf4" written with the protected-file cipher). A batch is one set-up call
 * (path and password both null: sizes the host progress bar from total_bytes, one step per
 * 40960 bytes, or one per item when that gives less than one step) and then one call per item;
 * the call with items_remaining 0 completes the bar. Progress goes to the host progress window
 * (ShowProg) when one is open. */

/* Encrypts the file or folder at path with password (ANSI) into path's protected file: a
 * folder gives "<folder>.zf4", a file "report.doc" gives "report_doc.zf4". attempts is the
 * number of wrong passwords allowed (-2: no limit; below 1 the file never opens). flags bit 0
 * packs each file into a ".pt$" archive first; bits 1 and up, for folders, split the output
 * into continuation volumes "<name>_zf4NN" (the value is the number of digits of NN, at most
 * 9) once a volume holds more than the split threshold. reserved is ignored. Recorded paths
 * are relative to base_folder (when it is a folder prefix of path, else path's parent) and
 * must fit in 259 ANSI bytes, or the item fails. make_self_decrypting 1 turns the protected
 * file into a self-decrypting program built from the installed stub (found through the stored
 * value "Path", as ZkBuildSelfDecryptingExeFromInstall does), which takes the protected
 * file's place (never split); when the program cannot be built the call returns 0 and the
 * protected file is removed. Returns 1 on success, after set-up, or when the host declined to
 * replace an existing output; 0 on failure or cancel (nothing is left). */
ZK_API int32_t ZK_CALL KvEncrypt(const char16_t* path, const char* password, int32_t attempts, int32_t flags,
                                 int32_t reserved, int32_t make_self_decrypting, int32_t total_bytes,
                                 int32_t items_remaining, const char16_t* base_folder);

/* Restores every file of the protected file at path under destination (a folder; files
 * keep their recorded relative paths, which may not leave it). overwrite_mode: 0 or 2 refuse
 * (-5), 1 overwrites, others ask the host (overwrite all applies to the rest of the call, no
 * skips the file). Returns 1 + 2 x the split value of the first file on success; 0 after
 * set-up; 2 when the host answered cancel; -5 a target exists and the mode refuses; -10 no
 * path or password, or a wrong password (which lowers the stored attempt counter); -1 any
 * other failure, a damaged file, attempts used up, or a cancel (the partial file is removed;
 * files restored before stay). */
ZK_API int32_t ZK_CALL KvDecrypt(const char16_t* path, const char* password, int32_t total_bytes,
                                 int32_t items_remaining, const char16_t* destination,
                                 int32_t overwrite_mode);

/* Stores count - 1 as the attempt counter of the protected file at path whose header starts
 * offset bytes in. Returns 1 when stored or when count is -2 (no limit, nothing written); 0
 * for a null path, a count below 1, or a file without a valid header there. */
ZK_API int32_t ZK_CALL KvProtect(const char16_t* path, int32_t offset, int32_t count);

/* Encrypts length bytes of data under password (ANSI) into printable text (digits, letters,
 * '-' and '_'). On 1, *text is a new zero-terminated buffer and *text_length its length
 * including the terminator; the caller frees it with KvFreeBuffer. 0 for a null pointer (data
 * may be null when length is 0) or a negative length. */
ZK_API int32_t ZK_CALL KvEncryptText(const char* password, const uint8_t* data, int32_t length, char** text,
                                     int32_t* text_length);

/* Decrypts text_length characters of a text made by KvEncryptText (a terminator at the end is
 * ignored). On 1, *data is a new buffer of *data_length bytes (followed by one zero byte) that
 * the caller frees with KvFreeBuffer. 0 for a null pointer, a wrong password or a damaged or
 * cut text. */
ZK_API int32_t ZK_CALL KvDecryptText(const char* password, const char* text, int32_t text_length,
                                     uint8_t** data, int32_t* data_length);

/* Frees (after wiping) a buffer made by KvEncryptText or KvDecryptText. Null is ignored. */
ZK_API void ZK_CALL KvFreeBuffer(void* buffer);

/* Encrypts data with cfBuffEncrypt (compressed) and writes the result as lower-case
 * hexadecimal. On 0, *text is a new unlocked block holding *text_length digits (zero-filled
 * after them) that the caller frees with ZkGlobalFree. -1 (and *text null) on any failure or
 * a null pointer. */
ZK_API int32_t ZK_CALL KvEncryptTextA(const char* password, const uint8_t* data, int32_t length,
                                      ZkGlobal* text, int32_t* text_length);

/* Decodes text_length hexadecimal digits (pairs, high nibble first; other characters count
 * as 0) and decrypts them with cfBuffDecrypt (compressed). On 0, *data is a new unlocked
 * block holding *data_length bytes that the caller frees with ZkGlobalFree. -1 (and *data
 * null) on a wrong password, damaged text or a null pointer. */
ZK_API int32_t ZK_CALL KvDecryptTextA(const char* password, const char* text, int32_t text_length,
                                      ZkGlobal* data, int32_t* data_length);

/* The machine-wide password check and hint, kept by the value service under
 * "Software\Morvane\ZarkSC\Startup", encrypted with the password's own key. */

/* Stores the check of password. 1 when stored; 0 for a null password or a service failure. */
ZK_API int32_t ZK_CALL KvSetPassword(const char* password);
/* 1 when password matches the stored check; 0 when it does not or is null; -1 when no check
 * can be read (none stored, or no service). */
ZK_API int32_t ZK_CALL KvVerifyPassword(const char* password);
/* Stores hint (ANSI, at most 239 bytes) encrypted under password; a null password or a null
 * hint clears the stored hint. 1 when stored or cleared; 0 for a longer hint or a service
 * failure. */
ZK_API int32_t ZK_CALL KvSetHint(const char* password, const char* hint);
/* Copies the hint into hint (room for 240 bytes), zero-terminated. 1 with the hint; 0 when
 * password is wrong or null (hint untouched); -1 when no hint can be read. */
ZK_API int32_t ZK_CALL KvGetHint(const char* password, char* hint);

/* ---- Failure details, listed entries (additions of this API) ------------------------- */
/* (failure exports) */

/* Kinds of failure that ZkLastFailure reports: nothing to tell (success, or a failure
 * without details); the container or protected file is damaged (cut short, changed, or not
 * matching what it declares); a volume of the set does not exist or cannot be opened; a
 * volume belongs to another set or stands in the place of another volume of its own set; the
 * password is wrong (an attempt was counted where the container has a limit). */
#define ZK_FAILURE_NONE 0
#define ZK_FAILURE_DAMAGED 1
#define ZK_FAILURE_MISSING_VOLUME 2
#define ZK_FAILURE_FOREIGN_VOLUME 3
#define ZK_FAILURE_WRONG_PASSWORD 4

/* What the last decryption call of this thread (cfDecryptProcess, cfDecryptProcessA,
 * cfDecryptProcessOne, cfDecrypt_List_File, Decode, KvDecrypt) found wrong. `path` names
 * the volume or file concerned and `entry` the entry (as stored, backslashes between
 * folders), each NUL-terminated and empty when none is concerned; `detail` is a short
 * English reason for messages. */
typedef struct ZkFailureInfo {
  int32_t kind;        /* ZK_FAILURE_* */
  char16_t path[1024]; /* volume or file concerned */
  char16_t entry[520]; /* entry concerned */
  char detail[256];    /* plain-English reason */
} ZkFailureInfo;

/* Copies the details of the last decryption call of the calling thread into info (texts cut
 * to fit). Returns the kind (ZK_FAILURE_*), or -1 for a null info. A call that succeeds
 * leaves ZK_FAILURE_NONE. */
ZK_API int32_t ZK_CALL ZkLastFailure(ZkFailureInfo* info);

/* One entry as a listing hands it to the host (the block of the list_entry callback),
 * decoded: the file's size, its attribute word, its three times (FILETIME) and its name as
 * stored (backslashes between folders), NUL-terminated. */
typedef struct ZkListedEntry {
  uint64_t size;
  uint32_t attributes;
  uint32_t reserved;
  uint64_t created;
  uint64_t accessed;
  uint64_t modified;
  char16_t name[520];
} ZkListedEntry;

/* Decodes an entry block of the list_entry callback into out; the block stays the
 * caller's. Returns 0, or -1 for a null argument or a block that is not an entry block. */
ZK_API int32_t ZK_CALL ZkReadListedEntry(ZkGlobal entry, ZkListedEntry* out);

/* What a list context holds after cfDecrypt_List_File about the container's header:
 * the attempt counter (wrong passwords still allowed) and the attempt limit, both -2 when
 * there is no limit, and the number of continuation volumes. */
typedef struct ZkContainerFacts {
  int32_t attempts_left;
  int32_t attempt_limit;
  uint32_t extra_volumes;
} ZkContainerFacts;

/* Fills out from a list context that cfDecrypt_List_File has filled. Returns 0, or -1 for
 * a null argument. */
ZK_API int32_t ZK_CALL ZkReadContainerFacts(const ZkListContext* context, ZkContainerFacts* out);

/* The first volume of the set whose volume path (UTF-16) is: for a continuation volume of a
 * plain set ("x.zf41", "x.zf42", ..., which the readers cannot trace by name) the first
 * volume "x.zf4" when it exists; any other path unchanged. Written to out (capacity
 * characters, NUL-terminated). Returns the length, or -1 for a null argument or too small a
 * capacity. */
ZK_API int32_t ZK_CALL ZkFirstVolume(const char16_t* path, char16_t* out, int32_t capacity);

/* Where a disguised container lies inside its picture file: the container's first byte and
 * its length (up to the disguise trailer), the length of its header (which holds the attempt
 * counter) and its continuation volumes (0: a single volume). */
typedef struct ZkDisguiseInfo {
  int64_t container_offset;
  int64_t container_length;
  int32_t header_length;
  uint32_t extra_volumes;
} ZkDisguiseInfo;

/* Reads the disguise of the picture file at path (UTF-16). Returns 0 and fills out; 1 when
 * the file carries no disguised container; -1 for a null argument, an unreadable file, or a
 * trailer or header that does not fit the file (damage). */
ZK_API int32_t ZK_CALL ZkReadDisguise(const char16_t* path, ZkDisguiseInfo* out);

#ifdef __cplusplus
}
#endif

/* ---- Layout checks ------------------------------------------------------------------ */
/* The byte layouts documented above, checked by every C11 or C++ compiler that reads this
 * header: the library's own build and the hosts' builds alike. */
#if defined(__cplusplus)
#define ZK_LAYOUT_CHECK(condition, what) static_assert(condition, what)
#define ZK_ALIGNOF(type) alignof(type)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define ZK_LAYOUT_CHECK(condition, what) _Static_assert(condition, what)
#define ZK_ALIGNOF(type) _Alignof(type)
#endif
#ifdef ZK_LAYOUT_CHECK
ZK_LAYOUT_CHECK(sizeof(void*) == ZK_POINTER_BYTES && sizeof(intptr_t) == ZK_POINTER_BYTES, "pointer size");
ZK_LAYOUT_CHECK(sizeof(ZkAesContext) == 244 && ZK_ALIGNOF(ZkAesContext) == 1, "ZkAesContext layout");
ZK_LAYOUT_CHECK(sizeof(ZkRestoreInfo) == 1036 && ZK_ALIGNOF(ZkRestoreInfo) == 1, "ZkRestoreInfo layout");
ZK_LAYOUT_CHECK(sizeof(ZkEntryRecord) == 52 && offsetof(ZkEntryRecord, payload) == 8 &&
                    offsetof(ZkEntryRecord, attributes) == 16 && offsetof(ZkEntryRecord, continues) == 20 &&
                    offsetof(ZkEntryRecord, created) == 24 && offsetof(ZkEntryRecord, accessed) == 32 &&
                    offsetof(ZkEntryRecord, modified) == 40 && offsetof(ZkEntryRecord, name_bytes) == 48,
                "ZkEntryRecord layout");
/* The additions' records without pointers are the same on every system. */
ZK_LAYOUT_CHECK(sizeof(ZkListedEntry) == 1080 && offsetof(ZkListedEntry, created) == 16 &&
                    offsetof(ZkListedEntry, name) == 40,
                "ZkListedEntry layout");
ZK_LAYOUT_CHECK(sizeof(ZkFailureInfo) == 3348 && offsetof(ZkFailureInfo, entry) == 2052 &&
                    offsetof(ZkFailureInfo, detail) == 3092,
                "ZkFailureInfo layout");
ZK_LAYOUT_CHECK(sizeof(ZkContainerFacts) == 12 && sizeof(ZkDisguiseInfo) == 24 &&
                    offsetof(ZkDisguiseInfo, header_length) == 16,
                "ZkContainerFacts and ZkDisguiseInfo layouts");
ZK_LAYOUT_CHECK(sizeof(ZkWipeReport) == 592 && offsetof(ZkWipeReport, problem) == 40 &&
                    offsetof(ZkWipeReport, bytes_total) == 576,
                "ZkWipeReport layout");
#if ZK_POINTER_BYTES == 4
ZK_LAYOUT_CHECK(sizeof(ZkStringList) == 8 && offsetof(ZkStringList, items) == 4, "ZkStringList layout");
ZK_LAYOUT_CHECK(sizeof(ZkPasswordSpan) == 8 && offsetof(ZkPasswordSpan, count) == 4, "ZkPasswordSpan layout");
ZK_LAYOUT_CHECK(offsetof(ZkListContext, delete_mode) == 8 &&
                    offsetof(ZkListContext, predicted_volumes) == 24 &&
                    offsetof(ZkListContext, bytes_since_step) == 36 &&
                    offsetof(ZkListContext, progress_range) == 40 &&
                    offsetof(ZkListContext, container_path) == 44 && offsetof(ZkListContext, header) == 52 &&
                    offsetof(ZkListContext, tree1) == 124 && offsetof(ZkListContext, tree2) == 128 &&
                    offsetof(ZkListContext, tree2_parent) == 132 &&
                    offsetof(ZkListContext, selection) == 136 && offsetof(ZkListContext, mode) == 140 &&
                    offsetof(ZkListContext, found) == 144 && offsetof(ZkListContext, image) == 148 &&
                    offsetof(ZkListContext, selected_image) == 152 &&
                    offsetof(ZkListContext, window) == 156 && offsetof(ZkListContext, has_backslash) == 160 &&
                    offsetof(ZkListContext, version) == 164 && sizeof(ZkListContext) == 168,
                "ZkListContext layout (32-bit)");
ZK_LAYOUT_CHECK(sizeof(ZkListFolderData) == 32 && offsetof(ZkListFolderData, kind) == 12 &&
                    offsetof(ZkListFolderData, tree1) == 24 && offsetof(ZkListFolderData, node1) == 28,
                "ZkListFolderData layout (32-bit)");
#else
ZK_LAYOUT_CHECK(sizeof(ZkStringList) == 16 && offsetof(ZkStringList, items) == 8, "ZkStringList layout");
ZK_LAYOUT_CHECK(sizeof(ZkPasswordSpan) == 16 && offsetof(ZkPasswordSpan, count) == 8,
                "ZkPasswordSpan layout");
ZK_LAYOUT_CHECK(offsetof(ZkListContext, delete_mode) == 8 &&
                    offsetof(ZkListContext, predicted_volumes) == 24 &&
                    offsetof(ZkListContext, bytes_since_step) == 36 &&
                    offsetof(ZkListContext, progress_range) == 40 &&
                    offsetof(ZkListContext, container_path) == 48 && offsetof(ZkListContext, header) == 60 &&
                    offsetof(ZkListContext, tree1) == 136 && offsetof(ZkListContext, tree2) == 144 &&
                    offsetof(ZkListContext, tree2_parent) == 152 &&
                    offsetof(ZkListContext, selection) == 160 && offsetof(ZkListContext, mode) == 168 &&
                    offsetof(ZkListContext, found) == 172 && offsetof(ZkListContext, image) == 176 &&
                    offsetof(ZkListContext, selected_image) == 180 &&
                    offsetof(ZkListContext, window) == 184 && offsetof(ZkListContext, has_backslash) == 192 &&
                    offsetof(ZkListContext, version) == 196 && sizeof(ZkListContext) == 200,
                "ZkListContext layout (64-bit)");
ZK_LAYOUT_CHECK(sizeof(ZkListFolderData) == 32 && offsetof(ZkListFolderData, kind) == 12 &&
                    offsetof(ZkListFolderData, tree1) == 16 && offsetof(ZkListFolderData, node1) == 24,
                "ZkListFolderData layout (64-bit)");
#endif
#undef ZK_LAYOUT_CHECK
#undef ZK_ALIGNOF
#endif

#endif /* ZARK_ZARK_H */
