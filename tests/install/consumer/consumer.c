/* A host program built against an installed Zark: checks that the header and the library
 * agree on the version, and makes one real call. */
#include <stdio.h>
#include <string.h>
#include <zark/zark.h>

int main(void) {
  static const char16_t root[] = {'/', 0};
  static const char16_t missing[] = {'/', 'n', 'o', '-', 's', 'u', 'c', 'h', 0};
  if (strcmp(ZkVersion(), ZK_VERSION_STRING) != 0) {
    fprintf(stderr, "library %s, header %s\n", ZkVersion(), ZK_VERSION_STRING);
    return 1;
  }
  if (ExistFile(root) != 1 || ExistFile(missing) != 0) {
    fprintf(stderr, "ExistFile answers wrongly\n");
    return 1;
  }
  printf("zark %s (%d.%d.%d)\n", ZkVersion(), ZK_VERSION_MAJOR, ZK_VERSION_MINOR, ZK_VERSION_PATCH);
  return 0;
}
