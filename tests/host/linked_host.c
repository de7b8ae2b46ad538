/* A C host linked against the library's import library (ZarkCipher.lib on Windows, the .so
 * elsewhere), the way most hosts use it: every call below goes through the import table, so
 * a symbol the import library lacks fails the link and a calling-convention mismatch between
 * header and library corrupts the stack here. Exits 0 when every check held. */
#include <stdio.h>
#include <string.h>

#include "zark/zark.h"

static int failures = 0;
#define CHECK(cond)                                              \
  do {                                                           \
    if (!(cond)) {                                               \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                \
    }                                                            \
  } while (0)

int main(void) {
  CHECK(strcmp(ZkVersion(), ZK_VERSION_STRING) == 0);
  CHECK(ZkResultText(ZK_E_WRONG_PASSWORD) != NULL);

  /* A block of the library's memory, used the way a host does. */
  ZkGlobal block = ZkGlobalAlloc(40);
  CHECK(block != NULL && ZkGlobalSize(block) == 40);
  char* bytes = (char*)ZkGlobalLock(block);
  CHECK(bytes != NULL);
  if (bytes) {
    memset(bytes, 0x5A, 40);
    ZkSecureZero(bytes, 40);
    CHECK(bytes[0] == 0 && bytes[39] == 0);
  }
  ZkGlobalUnlock(block);
  ZkGlobalFree(block);

  /* Conversions with four and five arguments. */
  char16_t wide[16];
  char text[16];
  CHECK(ZkUtf8ToUtf16("h\xC3\xA9llo", 6, wide, 16) == 5 && wide[1] == 0xE9);
  CHECK(ZkUtf16ToUtf8(wide, 5, 0, text, sizeof text) == 6 && strcmp(text, "h\xC3\xA9llo") == 0);
  CHECK(ZkUtf16ToCodePage(wide, 5, 1252, text, sizeof text) == 5 && (unsigned char)text[1] == 0xE9);

  /* Something missing is reported as missing. */
  CHECK(ExistFile(u"no such file, surely \x4E0D") == 0);
  if (failures == 0) printf("linked host: every check held\n");
  return failures == 0 ? 0 : 1;
}
