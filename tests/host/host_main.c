/* A host of the library written in plain C against zark.h alone, as a third-party program
 * would be: it loads the library at run time (LoadLibraryW on Windows, dlopen elsewhere), finds
 * every export by its undecorated name and calls each through a pointer of the type the header
 * declares, so that a calling convention or an argument layout that differs between the header
 * and the library shows as a wrong result or a broken stack. Then it encrypts a folder it
 * makes, lists the container into trees of its own (reading the list context and the folder
 * records at their byte offsets), restores the folder twice and compares every byte.
 *
 * Usage: zark_host LIBRARY-PATH. Works in the folder "host_run" of the current folder.
 * Exit code 0 only when every check held; each failed check prints one line. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zark/zark.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

/* Every export of the library. The test "def_file" checks that this list names exactly the
 * exports of the .def file and of zark.h, and that each is called below. */
/* clang-format off */
#define ZK_HOST_EXPORTS(X)                                                                          \
  X(ZkVersion) X(ZkResultText) X(ZkGlobalAlloc) X(ZkGlobalLock) X(ZkGlobalUnlock) X(ZkGlobalSize)   \
  X(ZkGlobalFree) X(ZkSecureZero) X(ZkDisableCoreDumps) X(cipherInit) X(cfBuffEncrypt)              \
  X(cfBuffDecrypt) X(BlockEncode) X(BlockDecode) X(BlockEncodeA) X(BlockDecodeA)                    \
  X(ZkAesSetupEncrypt) X(ZkAesSetupDecrypt) X(ZkDeriveKey) X(ZkSetHostCallbacks) X(ShowProg)        \
  X(ShowRange) X(ShowStep) X(ShowSet) X(ShowPos) X(GetShowPos) X(ShowFile) X(CheckStatus)           \
  X(DelProg) X(ZkServiceGetValue) X(ZkServiceSetValue) X(ZkServiceDeleteValue)                      \
  X(ZkServiceListValues) X(ZkServiceEndpoint) X(ZkServiceHold) X(ZkServiceProcessId)                \
  X(ZkServiceSetting) X(ZkJobListCount) X(ZkJobListItem) X(ZkAnsiCodePage) X(ZkUtf8ToUtf16)         \
  X(ZkUtf16ToUtf8) X(cfEncryptProcess) X(cfEncryptProcessA) X(Encode) X(cfDecryptProcess)           \
  X(cfDecryptProcessA) X(cfDecryptProcessOne) X(cfDecrypt_List_File) X(Decode) X(ExistFile)         \
  X(DeleteFolders) X(ZkWipe) X(ZkWipeEx) X(ZkBuildSelfDecryptingExe)                                \
  X(ZkBuildSelfDecryptingExeFromInstall) X(ZkSelfDecryptingBuildError) X(KvEncrypt) X(KvDecrypt)    \
  X(KvProtect) X(KvEncryptText) X(KvDecryptText) X(KvFreeBuffer) X(KvEncryptTextA)                  \
  X(KvDecryptTextA) X(KvSetPassword) X(KvVerifyPassword) X(KvSetHint) X(KvGetHint) X(ZkLastFailure) \
  X(ZkReadListedEntry) X(ZkReadContainerFacts) X(ZkFirstVolume) X(ZkReadDisguise)        \
  X(ZkUtf16ToCodePage) X(ZkCodePageToUtf16)
/* clang-format on */

/* One pointer per export, each of the type the header gives the export (calling convention
 * included), named as the export. */
#define ZK_HOST_POINTER(name) __typeof__(&name) name;
static struct { ZK_HOST_EXPORTS(ZK_HOST_POINTER) } zk;
#undef ZK_HOST_POINTER

static int failures = 0;

#define CHECK(condition)                                                           \
  do {                                                                             \
    if (!(condition)) {                                                            \
      fprintf(stderr, "host_main.c:%d: check failed: %s\n", __LINE__, #condition); \
      ++failures;                                                                  \
    }                                                                              \
  } while (0)

/* ---- The loader shim and the host's own file operations ------------------------------ */

typedef void (*GenericFunction)(void);

#if defined(_WIN32)
#define SEP u'\\'
static HMODULE library;

static int OpenLibrary(const char* path) {
  wchar_t wide[MAX_PATH];
  if (!MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH)) return 0;
  library = LoadLibraryW(wide);
  return library != NULL;
}
static GenericFunction FindExport(const char* name) { return (GenericFunction)GetProcAddress(library, name); }
static int CurrentFolder(char16_t* out, size_t capacity) {
  DWORD n = GetCurrentDirectoryW((DWORD)capacity, (wchar_t*)out);
  return n > 0 && n < capacity;
}
static int MakeFixtureFolder(const char16_t* path) {
  return CreateDirectoryW((const wchar_t*)path, NULL) != 0;
}
static int MoveFolder(const char16_t* from, const char16_t* to) {
  return MoveFileW((const wchar_t*)from, (const wchar_t*)to) != 0;
}
static FILE* OpenFixtureFile(const char16_t* path, int write) {
  return _wfopen((const wchar_t*)path, write ? L"wb" : L"rb");
}
#else
#define SEP u'/'
static void* library;

static int OpenLibrary(const char* path) {
  library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!library) fprintf(stderr, "%s\n", dlerror());
  return library != NULL;
}
static GenericFunction FindExport(const char* name) {
  void* symbol = dlsym(library, name);
  GenericFunction f;
  memcpy(&f, &symbol, sizeof f);
  return symbol ? f : NULL;
}
/* The test's paths are ASCII; anything else is refused. */
static int Narrow(const char16_t* in, char* out, size_t capacity) {
  size_t i = 0;
  for (; in[i]; ++i) {
    if (in[i] > 0x7F || i + 1 >= capacity) return 0;
    out[i] = (char)in[i];
  }
  out[i] = 0;
  return 1;
}
static int CurrentFolder(char16_t* out, size_t capacity) {
  char narrow[1024];
  size_t i = 0;
  if (!getcwd(narrow, sizeof narrow)) return 0;
  for (; narrow[i]; ++i) {
    if ((unsigned char)narrow[i] > 0x7F || i + 1 >= capacity) return 0;
    out[i] = (char16_t)narrow[i];
  }
  out[i] = 0;
  return 1;
}
static int MakeFixtureFolder(const char16_t* path) {
  char p[1024];
  return Narrow(path, p, sizeof p) && mkdir(p, 0700) == 0;
}
static int MoveFolder(const char16_t* from, const char16_t* to) {
  char a[1024], b[1024];
  return Narrow(from, a, sizeof a) && Narrow(to, b, sizeof b) && rename(a, b) == 0;
}
static FILE* OpenFixtureFile(const char16_t* path, int write) {
  char p[1024];
  return Narrow(path, p, sizeof p) ? fopen(p, write ? "wb" : "rb") : NULL;
}
#endif

/* ---- Paths ---------------------------------------------------------------------------- */

enum { kPathChars = 1024 };

typedef struct Path {
  char16_t text[kPathChars];
} Path;

static size_t Length16(const char16_t* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

/* base + separator + name (ASCII, '/' between folders). */
static Path Join(const Path* base, const char* name) {
  Path p = *base;
  size_t n = Length16(p.text);
  p.text[n++] = SEP;
  for (; *name && n + 1 < kPathChars; ++name) p.text[n++] = *name == '/' ? SEP : (char16_t)*name;
  p.text[n] = 0;
  return p;
}

static int Same16(const char16_t* a, const char16_t* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

/* ---- Fixture files -------------------------------------------------------------------- */

typedef struct Fixture {
  const char* name; /* below the folder, '/' between folders */
  size_t size;
  unsigned seed;
} Fixture;

static const Fixture kFiles[] = {
    {"a.txt", 300, 1}, {"empty", 0, 2}, {"sub/b.bin", 70000, 3}, /* more than one 40960-byte piece */
};
enum { kFileCount = sizeof kFiles / sizeof kFiles[0] };

static unsigned char FixtureByte(const Fixture* f, size_t i) {
  unsigned x = (unsigned)i * 2654435761u + f->seed * 40503u;
  return (unsigned char)(x >> 13);
}

static int WriteFixture(const Path* folder, const Fixture* f) {
  Path p = Join(folder, f->name);
  FILE* out = OpenFixtureFile(p.text, 1);
  size_t i;
  if (!out) return 0;
  for (i = 0; i < f->size; ++i) fputc(FixtureByte(f, i), out);
  return fclose(out) == 0;
}

/* Whether the file under folder holds exactly the fixture's bytes. */
static int HoldsFixture(const Path* folder, const Fixture* f) {
  Path p = Join(folder, f->name);
  FILE* in = OpenFixtureFile(p.text, 0);
  size_t i = 0;
  int c, same = 1;
  if (!in) return 0;
  while ((c = fgetc(in)) != EOF) {
    if (i >= f->size || c != FixtureByte(f, i)) same = 0;
    ++i;
  }
  fclose(in);
  return same && i == f->size;
}

static int HoldsEveryFixture(const Path* folder) {
  int i, all = 1;
  for (i = 0; i < kFileCount; ++i)
    if (!HoldsFixture(folder, &kFiles[i])) {
      fprintf(stderr, "restored file differs or is missing: %s\n", kFiles[i].name);
      all = 0;
    }
  return all;
}

/* ---- Host callbacks: counted, and the listing's trees kept --------------------------- */

enum { kTree1 = 101, kTree2 = 202, kWindow = 55, kMaxNodes = 64 };

typedef struct Node {
  intptr_t tree;
  ZkHostNode parent;
  char16_t name[64];
  intptr_t item_data;
} Node;

static struct {
  int opened, closed, shown, questions, entries, bad_entries;
  Node nodes[kMaxNodes];
  int node_count;
  ZkGlobal blocks[kMaxNodes];
} host;

static intptr_t ZK_CALL OnProgressOpen(void* user, const char16_t* caption, int32_t clip_kind) {
  (void)user, (void)caption, (void)clip_kind;
  return ++host.opened;
}
static void ZK_CALL OnProgressCaption(void* user, intptr_t view, const char16_t* caption) {
  (void)user, (void)view, (void)caption;
}
static void ZK_CALL OnProgressShow(void* user, intptr_t view, const char16_t* file_line, int32_t position,
                                   int32_t range_low, int32_t range_high, const char16_t* time_left,
                                   int32_t clip_kind) {
  (void)user, (void)view, (void)file_line, (void)time_left, (void)clip_kind;
  if (position < range_low || position > range_high) ++host.bad_entries;
  ++host.shown;
}
static int32_t ZK_CALL OnProgressPump(void* user, intptr_t view) {
  (void)user, (void)view;
  return 0;
}
static void ZK_CALL OnProgressClose(void* user, intptr_t view) {
  (void)user, (void)view;
  ++host.closed;
}
static int32_t ZK_CALL OnOverwrite(void* user, const char16_t* caption, const char16_t* path_line,
                                   const char16_t* message, const char16_t* path) {
  (void)user, (void)caption, (void)path_line, (void)message, (void)path;
  ++host.questions;
  return ZK_OVERWRITE_CANCEL;
}
static int32_t ZK_CALL OnOverwriteYesNo(void* user, const char16_t* caption, const char16_t* path_line,
                                        const char16_t* message, const char16_t* path) {
  (void)user, (void)caption, (void)path_line, (void)message, (void)path;
  ++host.questions;
  return ZK_ID_CANCEL;
}
static int32_t ZK_CALL OnEmptyFolders(void* user, const char16_t* caption, const char16_t* message) {
  (void)user, (void)caption, (void)message;
  ++host.questions;
  return ZK_ID_CANCEL;
}
static int32_t ZK_CALL OnMessageBox(void* user, const char16_t* text, const char16_t* caption, int32_t icon,
                                    int32_t buttons) {
  (void)user, (void)text, (void)caption, (void)icon, (void)buttons;
  ++host.questions;
  return ZK_ID_CANCEL;
}

static void ZK_CALL OnListEntry(void* user, intptr_t window, uint32_t message, ZkGlobal entry) {
  ZkListedEntry e;
  (void)user;
  if (host.entries < kMaxNodes) host.blocks[host.entries] = entry;
  ++host.entries;
  if (window != kWindow || message != ZK_MSG_LIST_ENTRY || zk.ZkReadListedEntry(entry, &e) != 0)
    ++host.bad_entries;
}

static ZkHostNode ZK_CALL OnTreeFind(void* user, intptr_t tree, ZkHostNode parent, const char16_t* name) {
  int i;
  (void)user;
  for (i = 0; i < host.node_count; ++i)
    if (host.nodes[i].tree == tree && host.nodes[i].parent == parent && Same16(host.nodes[i].name, name))
      return i + 1;
  return 0;
}

static ZkHostNode ZK_CALL OnTreeInsert(void* user, intptr_t tree, ZkHostNode parent, const char16_t* name,
                                       intptr_t item_data, int32_t image, int32_t selected_image) {
  Node* n;
  size_t len = Length16(name);
  (void)user;
  if (host.node_count >= kMaxNodes || len >= 64) return 0;
  if (tree == kTree2 && (image != 7 || selected_image != 8)) ++host.bad_entries;
  n = &host.nodes[host.node_count++];
  n->tree = tree;
  n->parent = parent;
  memcpy(n->name, name, 2 * (len + 1));
  n->item_data = item_data;
  return host.node_count;
}

/* ---- Byte offsets of the records, as a host fills and reads them ---------------------- */

/* The list context's fields by byte offset: 32-bit and 64-bit layouts. */
typedef struct ListOffsets {
  size_t password, delete_mode, predicted, range, header, tree1, tree2, tree2_parent, selection, mode, image,
      selected_image, window, has_backslash, version, size;
} ListOffsets;
static const ListOffsets kList32 = {0, 8, 24, 40, 52, 124, 128, 132, 136, 140, 148, 152, 156, 160, 164, 165};
static const ListOffsets kList64 = {0, 8, 24, 40, 60, 136, 144, 152, 160, 168, 176, 180, 184, 192, 196, 197};

static void PutPointer(unsigned char* block, size_t at, intptr_t value) {
  memcpy(block + at, &value, sizeof value);
}
static void Put32(unsigned char* block, size_t at, int32_t value) { memcpy(block + at, &value, 4); }
static uint32_t Get32(const unsigned char* block, size_t at) {
  uint32_t v;
  memcpy(&v, block + at, 4);
  return v;
}
static intptr_t GetPointer(const unsigned char* block, size_t at) {
  intptr_t v;
  memcpy(&v, block + at, sizeof v);
  return v;
}

/* ---- The steps ------------------------------------------------------------------------ */

static const char kPassword[] = "host-password";

/* Every export that the folder round trip does not need, each once with a harmless argument
 * whose documented result is checked. */
static void CallSmallExports(void) {
  static const uint8_t kKey[32] = {1, 2, 3};
  const uint8_t data[20] = "twenty bytes of data";
  uint8_t record[17] = {0}, key[32], zeros[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ZkPasswordSpan span = {(const uint8_t*)kPassword, (int32_t)sizeof kPassword - 1};
  ZkAesContext enc, dec;
  ZkGlobal block, out = NULL, back = NULL;
  int32_t length, i;
  char text[512];
  char16_t wide[64];
  uint32_t data_length = 0;
  ZkWipeReport wipe;
  void* p;

  CHECK(strcmp(zk.ZkVersion(), ZK_VERSION_STRING) == 0);
  CHECK(zk.ZkResultText(ZK_E_WRONG_PASSWORD) != NULL);

  block = zk.ZkGlobalAlloc(64);
  CHECK(block != NULL);
  p = zk.ZkGlobalLock(block);
  CHECK(p != NULL);
  CHECK(zk.ZkGlobalSize(block) >= 64);
  CHECK(zk.ZkGlobalUnlock(block) == 0);
  zk.ZkGlobalFree(block);
  zk.ZkSecureZero(zeros, sizeof zeros);
  for (i = 0; i < 8; ++i) CHECK(zeros[i] == 0);
  (void)zk.ZkDisableCoreDumps();

  /* The cipher record keeps the low byte of the mode. */
  CHECK(zk.cipherInit(record, 0x0101, NULL) == ZK_CIPHER_OK && record[0] == 1);
  CHECK(zk.cipherInit(record, 4, NULL) == ZK_CIPHER_BAD_MODE);

  CHECK(zk.ZkDeriveKey(&span, key) == 0);
  memset(&enc, 0, sizeof enc);
  memset(&dec, 0, sizeof dec);
  CHECK(zk.ZkAesSetupEncrypt(kKey, &enc) == 0 && enc.bytes[240] == 224);
  CHECK(zk.ZkAesSetupDecrypt(kKey, &dec) == 0 && dec.bytes[240] == 224);
  zk.ZkSecureZero(key, sizeof key);

  /* Both block pairs round-trip 20 bytes: 16 + a 4-byte block filled up and its count byte. */
  length = 20;
  CHECK(zk.BlockEncode(&enc, data, &out, &length) == 0 && length == 33);
  CHECK(zk.BlockDecode(&dec, (const uint8_t*)zk.ZkGlobalLock(out), &back, &length) == 0 && length == 20);
  CHECK(memcmp(zk.ZkGlobalLock(back), data, 20) == 0);
  zk.ZkGlobalFree(out);
  zk.ZkGlobalFree(back);
  length = 20;
  CHECK(zk.BlockEncodeA(&enc, data, &out, &length) == 0 && length == 33);
  CHECK(zk.BlockDecodeA(&dec, (const uint8_t*)zk.ZkGlobalLock(out), &back, &length) == 0 && length == 20);
  CHECK(memcmp(zk.ZkGlobalLock(back), data, 20) == 0);
  zk.ZkGlobalFree(out);
  zk.ZkGlobalFree(back);

  /* The buffer exports, packed. */
  length = 20;
  CHECK(zk.cfBuffEncrypt(&span, data, &out, &length, 1) == 0);
  CHECK(zk.cfBuffDecrypt(&span, (const uint8_t*)zk.ZkGlobalLock(out), &back, &length, 1) == 0 &&
        length == 20);
  CHECK(back && memcmp(zk.ZkGlobalLock(back), data, 20) == 0);
  zk.ZkGlobalFree(out);
  zk.ZkGlobalFree(back);

  /* The host progress window, drawn through the registered callbacks. */
  {
    int opened = host.opened;
    CHECK(zk.ShowProg(u"host", 0) == 1);
    CHECK(host.opened == opened + 1);
    (void)zk.ShowRange(10, 1);
    CHECK(zk.ShowStep(2) == 1);
    (void)zk.ShowSet(3);
    CHECK(zk.ShowPos() == 3);
    CHECK(zk.GetShowPos() == 5);
    zk.ShowFile(u"a file");
    CHECK(zk.CheckStatus() == 0);
    CHECK(zk.DelProg() == 1);
    CHECK(zk.DelProg() == 0);
  }

  /* The service exports refuse a null key path before any call goes out. */
  CHECK(zk.ZkServiceGetValue(ZK_HIVE_LOCAL_MACHINE, NULL, u"x", (uint8_t*)text, sizeof text, &data_length,
                             NULL) == ZK_SERVICE_INVALID_ARGUMENT);
  CHECK(zk.ZkServiceSetValue(ZK_HIVE_LOCAL_MACHINE, NULL, u"x", 3, data, 4) == ZK_SERVICE_INVALID_ARGUMENT);
  CHECK(zk.ZkServiceDeleteValue(ZK_HIVE_LOCAL_MACHINE, NULL, u"x") == ZK_SERVICE_INVALID_ARGUMENT);
  out = (ZkGlobal)&out;
  CHECK(zk.ZkServiceListValues(ZK_HIVE_LOCAL_MACHINE, NULL, &out) == ZK_SERVICE_INVALID_ARGUMENT &&
        out == NULL);
  CHECK(zk.ZkServiceEndpoint(text, sizeof text) > 0);
  CHECK(zk.ZkServiceEndpoint(text, 0) == -1);
  {
    /* No service runs for this test: both calls say so. */
    CHECK(zk.ZkServiceHold() == ZK_SERVICE_UNAVAILABLE);
    CHECK(zk.ZkServiceProcessId() == -1);
  }
  CHECK(zk.ZkServiceSetting("not-a-service-setting", text, sizeof text) == -1);

  CHECK(zk.ZkJobListCount(99) == -1);
  CHECK(zk.ZkJobListItem(99, 0, wide, 64) == -1);
  CHECK(zk.ZkAnsiCodePage(text, sizeof text) > 0);

  /* "héllo" in UTF-8, six bytes, five UTF-16 units, and back. */
  CHECK(zk.ZkUtf8ToUtf16("h\xC3\xA9llo", 6, wide, 64) == 5 && wide[1] == 0xE9 && wide[5] == 0);
  CHECK(zk.ZkUtf16ToUtf8(wide, 5, 0, text, sizeof text) == 6 && strcmp(text, "h\xC3\xA9llo") == 0);
  CHECK(zk.ZkUtf8ToUtf16("\xC0\xAF", 2, wide, 64) == -1); /* an overlong form */
  /* "日本" in code page 932 and back; the wave dash U+301C has no 932 byte on Windows. */
  {
    const char16_t nihon[] = {0x65E5, 0x672C, 0x301C};
    CHECK(zk.ZkUtf16ToCodePage(nihon, 2, 932, text, sizeof text) == 4 &&
          memcmp(text, "\x93\xFA\x96\x7B", 5) == 0);
    CHECK(zk.ZkCodePageToUtf16(text, 4, 932, wide, 64) == 2 && wide[0] == 0x65E5 && wide[1] == 0x672C);
    CHECK(zk.ZkUtf16ToCodePage(nihon + 2, 1, 932, text, sizeof text) == -1);
  }

  /* Argument checks of the jobs and the single-item exports. */
  CHECK(zk.cfEncryptProcessA(NULL, kPassword, 0, 0, 0, 21 << 24, 0, NULL, NULL) == ZK_E_FAILED);
  CHECK(zk.cfDecryptProcessOne(NULL, kPassword, 0, NULL, NULL, NULL) == ZK_E_FAILED);
  CHECK(zk.Encode(u"", kPassword, NULL, 0, 0, 0, 0, 0, NULL, NULL, NULL, 0, NULL) == ZK_E_EMPTY_PATH);
  CHECK(zk.Decode(u"", NULL, kPassword, 0, 0, 0, 0) == ZK_E_EMPTY_PATH);
  CHECK(zk.ExistFile(NULL) == 0);
  CHECK(zk.DeleteFolders(NULL) == ZK_DELETE_MISSING);
  CHECK(zk.ZkWipe(NULL, 1, &wipe) == ZK_WIPE_MISSING && wipe.files == 0);
  CHECK(zk.ZkWipeEx(u"", 1, 0, NULL) == ZK_WIPE_MISSING);
  CHECK(zk.ZkBuildSelfDecryptingExe(NULL, NULL, 0, NULL, NULL, 0) == -1);
  CHECK(zk.ZkBuildSelfDecryptingExeFromInstall(u"", 0) == -1);
  CHECK(zk.ZkSelfDecryptingBuildError() != NULL);

  /* The protected-file family: refused arguments, and the texts round-trip. */
  CHECK(zk.KvEncrypt(u"", kPassword, ZK_NO_ATTEMPT_LIMIT, 0, 0, 0, 0, 1, NULL) == ZK_KV_FAILED);
  CHECK(zk.KvDecrypt(u"", kPassword, 0, 1, NULL, 1) == ZK_KV_WRONG_PASSWORD);
  CHECK(zk.KvProtect(NULL, 0, 3) == 0);
  {
    char* encoded = NULL;
    uint8_t* decoded = NULL;
    int32_t encoded_length = 0, decoded_length = 0;
    CHECK(zk.KvEncryptText(kPassword, data, 20, &encoded, &encoded_length) == 1 && encoded);
    CHECK(encoded && zk.KvDecryptText(kPassword, encoded, encoded_length, &decoded, &decoded_length) == 1 &&
          decoded_length == 20 && memcmp(decoded, data, 20) == 0);
    zk.KvFreeBuffer(encoded);
    zk.KvFreeBuffer(decoded);
  }
  {
    ZkGlobal hex = NULL, plain = NULL;
    int32_t hex_length = 0, plain_length = 0;
    CHECK(zk.KvEncryptTextA(kPassword, data, 20, &hex, &hex_length) == 0 && hex);
    CHECK(hex &&
          zk.KvDecryptTextA(kPassword, (const char*)zk.ZkGlobalLock(hex), hex_length, &plain,
                            &plain_length) == 0 &&
          plain_length == 20 && memcmp(zk.ZkGlobalLock(plain), data, 20) == 0);
    zk.ZkGlobalFree(hex);
    zk.ZkGlobalFree(plain);
  }
  /* The stored password and hint: refused before the service is asked. */
  CHECK(zk.KvSetPassword(NULL) == 0);
  CHECK(zk.KvVerifyPassword(NULL) == 0);
  memset(text, 'h', 300);
  text[300] = 0;
  CHECK(zk.KvSetHint(kPassword, text) == 0); /* longer than 239 bytes */
  CHECK(zk.KvGetHint(NULL, text) == 0);
}

/* Lists the container into the host's trees, filling and reading the list context at its
 * byte offsets. */
static void ListContainer(const Path* container) {
  const ListOffsets* at = sizeof(void*) == 4 ? &kList32 : &kList64;
  char16_t path[261];
  ZkGlobal context;
  unsigned char* c;
  ZkContainerFacts facts;
  int i, folders = 0, files = 0;

  memset(&host.nodes, 0, sizeof host.nodes);
  host.node_count = 0;
  host.entries = 0;
  CHECK(Length16(container->text) < 261);
  memcpy(path, container->text, 2 * (Length16(container->text) + 1));

  /* The smallest block the export takes ends right after the version byte. */
  CHECK(at->size == ZK_LIST_CONTEXT_MIN_SIZE);
  context = zk.ZkGlobalAlloc(at->size - 1);
  CHECK(zk.cfDecrypt_List_File(path, NULL, context) == ZK_E_FAILED);
  zk.ZkGlobalFree(context);
  context = zk.ZkGlobalAlloc(at->size);
  c = (unsigned char*)zk.ZkGlobalLock(context);
  PutPointer(c, at->password, (intptr_t)kPassword);
  Put32(c, at->delete_mode, 1);
  PutPointer(c, at->tree1, kTree1);
  PutPointer(c, at->tree2, kTree2);
  PutPointer(c, at->tree2_parent, 0);
  PutPointer(c, at->selection, 0);
  Put32(c, at->mode, 0);
  Put32(c, at->image, 7);
  Put32(c, at->selected_image, 8);
  PutPointer(c, at->window, kWindow);
  zk.ZkGlobalUnlock(context);

  CHECK(zk.cfDecrypt_List_File(path, NULL, context) == ZK_OK);

  c = (unsigned char*)zk.ZkGlobalLock(context);
  CHECK(c[at->version] == 21);                                 /* header byte 51 */
  CHECK(c[at->header + 51] == 21);                             /* the header copy */
  CHECK(Get32(c, at->header + 64) == 0xCACB);                  /* its magic */
  CHECK(Get32(c, at->predicted) == Get32(c, at->header + 56)); /* predicted volumes */
  {
    /* The progress range: the container's size in 40960-byte pieces, 2 when that is 0. */
    FILE* f = OpenFixtureFile(container->text, 0);
    long size = -1;
    if (f && fseek(f, 0, SEEK_END) == 0) size = ftell(f);
    if (f) fclose(f);
    CHECK(size > 0 && Get32(c, at->range) == (size / 40960 ? (uint32_t)(size / 40960) : 2u));
  }
  CHECK(Get32(c, at->has_backslash) == 1); /* the last entry lies in a folder */
  CHECK(Get32(c, at->delete_mode) == 1);
  CHECK(GetPointer(c, at->password) == (intptr_t)kPassword);
  CHECK(zk.ZkReadContainerFacts((const ZkListContext*)c, &facts) == 0 && facts.extra_volumes == 0);
  zk.ZkGlobalUnlock(context);
  zk.ZkGlobalFree(context);

  CHECK(host.entries == kFileCount);
  for (i = 0; i < host.node_count; ++i) {
    const Node* n = &host.nodes[i];
    if (n->tree == kTree2) {
      /* A folder's record: kind 257 at 12; the first tree and the folder's node there at 24
       * and 28 on 32-bit systems, at 16 and 24 on 64-bit ones. */
      ZkGlobal data = (ZkGlobal)n->item_data;
      const size_t tree_at = sizeof(void*) == 4 ? 24 : 16;
      const unsigned char* r;
      ++folders;
      CHECK(data != NULL && zk.ZkGlobalSize(data) == 32);
      if (!data) continue;
      r = (const unsigned char*)zk.ZkGlobalLock(data);
      CHECK(Get32(r, 12) == 257);
      CHECK(GetPointer(r, tree_at) == kTree1);
      {
        /* The node named in the record is a first-tree folder of the same name. */
        ZkHostNode node = (ZkHostNode)GetPointer(r, tree_at + sizeof(void*));
        CHECK(node >= 1 && node <= host.node_count && host.nodes[node - 1].tree == kTree1 &&
              Same16(host.nodes[node - 1].name, n->name) && host.nodes[node - 1].item_data == 0);
      }
      zk.ZkGlobalUnlock(data);
      zk.ZkGlobalFree(data);
    } else if (n->item_data) {
      ++files;
    }
  }
  CHECK(folders == 2); /* the folder and its sub-folder */
  CHECK(files == kFileCount);
  for (i = 0; i < host.entries && i < kMaxNodes; ++i) zk.ZkGlobalFree(host.blocks[i]);
}

static int Run(const char* library_path) {
  ZkHostCallbacks callbacks;
  Path here, base, source, original, copy, container, restored_copy;
  char16_t listed[kPathChars];
  const char16_t* items[1];
  ZkStringList list;
  ZkRestoreInfo info;
  int32_t counter = -1, i;
  int found = 0;

  if (!OpenLibrary(library_path)) {
    fprintf(stderr, "cannot load %s\n", library_path);
    ++failures;
    return 1;
  }
#define ZK_HOST_FIND(name)                        \
  zk.name = (__typeof__(&name))FindExport(#name); \
  if (zk.name)                                    \
    ++found;                                      \
  else                                            \
    fprintf(stderr, "export not found: %s\n", #name), ++failures;
  ZK_HOST_EXPORTS(ZK_HOST_FIND)
#undef ZK_HOST_FIND
  if (failures) return 1;
  printf("%d exports found by name\n", found);

  memset(&callbacks, 0, sizeof callbacks);
  callbacks.size = sizeof callbacks;
  callbacks.progress_open = OnProgressOpen;
  callbacks.progress_caption = OnProgressCaption;
  callbacks.progress_show = OnProgressShow;
  callbacks.progress_pump = OnProgressPump;
  callbacks.progress_close = OnProgressClose;
  callbacks.overwrite = OnOverwrite;
  callbacks.overwrite_yes_no = OnOverwriteYesNo;
  callbacks.empty_folders = OnEmptyFolders;
  callbacks.message_box = OnMessageBox;
  callbacks.list_entry = OnListEntry;
  callbacks.tree_find = OnTreeFind;
  callbacks.tree_insert = OnTreeInsert;
  CHECK(zk.ZkSetHostCallbacks(&callbacks) == 1);

  CallSmallExports();

  /* A fresh folder with the fixture files. */
  CHECK(CurrentFolder(here.text, kPathChars));
  base = Join(&here, "host_run");
  (void)zk.DeleteFolders(base.text);
  CHECK(zk.ExistFile(base.text) == 0);
  source = Join(&base, "folder");
  original = Join(&base, "original");
  copy = Join(&base, "copy");
  container = Join(&base, "folder.zf4");
  restored_copy = Join(&copy, "folder");
  {
    Path sub = Join(&source, "sub");
    CHECK(MakeFixtureFolder(base.text) && MakeFixtureFolder(source.text) && MakeFixtureFolder(sub.text) &&
          MakeFixtureFolder(copy.text));
  }
  for (i = 0; i < kFileCount; ++i) CHECK(WriteFixture(&source, &kFiles[i]));

  /* Encrypt: one container beside the folder, named in the job's reslist. */
  items[0] = source.text;
  list.count = 1;
  list.items = items;
  memset(&info, 0, sizeof info);
  info.bytes[ZK_RESTORE_SPLIT_MIB] = 100; /* volumes of 100 MiB: one here */
  CHECK(zk.cfEncryptProcess(&list, kPassword, 0, 0, 0, 21 << 24, 0, &info) == ZK_OK);
  CHECK(host.opened > 0 && host.closed == host.opened && host.shown > 0);
  CHECK(zk.ZkJobListCount(ZK_JOB_LIST_RES) == 1);
  CHECK(zk.ZkJobListItem(ZK_JOB_LIST_RES, 0, listed, kPathChars) == (int32_t)Length16(container.text) &&
        Same16(listed, container.text));
  CHECK(zk.ExistFile(container.text) == 1);
  CHECK(zk.ZkFirstVolume(container.text, listed, kPathChars) == (int32_t)Length16(container.text));
  {
    ZkDisguiseInfo disguise;
    CHECK(zk.ZkReadDisguise(container.text, &disguise) == 1); /* not a picture */
  }

  ListContainer(&container);

  /* Restore beside the container, with the original moved aside. */
  CHECK(MoveFolder(source.text, original.text));
  items[0] = container.text;
  CHECK(zk.cfDecryptProcess(&list, kPassword, 0, &counter, NULL) == ZK_OK);
  CHECK(HoldsEveryFixture(&source));
  {
    ZkFailureInfo failure;
    CHECK(zk.ZkLastFailure(&failure) == ZK_FAILURE_NONE);
  }

  /* Restore into another folder; the outlist names the restored item. */
  {
    const char16_t* folders[1];
    ZkStringList out_folders;
    folders[0] = copy.text;
    out_folders.count = 1;
    out_folders.items = folders;
    CHECK(zk.cfDecryptProcessA(&list, kPassword, 0, &out_folders, NULL) == ZK_OK);
    CHECK(HoldsEveryFixture(&restored_copy));
    CHECK(zk.ZkJobListCount(ZK_JOB_LIST_OUT) == 1);
    CHECK(zk.ZkJobListItem(ZK_JOB_LIST_OUT, 0, listed, kPathChars) > 0 && Same16(listed, restored_copy.text));
  }
  CHECK(host.questions == 0);
  CHECK(host.bad_entries == 0);

  CHECK(zk.ZkSetHostCallbacks(NULL) == 1);
  if (!failures) CHECK(zk.DeleteFolders(base.text) == ZK_DELETE_REMOVED);
  return failures ? 1 : 0;
}

int main(int argc, char** argv) {
  int rc;
  if (argc != 2) {
    fprintf(stderr, "usage: %s LIBRARY-PATH\n", argv[0]);
    return 2;
  }
  rc = Run(argv[1]);
  if (rc == 0)
    printf("every check held\n");
  else
    printf("%d checks failed\n", failures);
  return rc;
}
