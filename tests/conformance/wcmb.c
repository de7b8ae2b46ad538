/* Prints the bytes WideCharToMultiByte gives for each password of a table, in code page 932
 * with the default flags (best-fit mappings allowed, '?' for a character without one), so
 * that the engine's own conversion can be compared with what Windows does.
 *
 * Usage: wcmb.exe TABLE. TABLE has one password per line, "label<TAB>text", the text in
 * UTF-8 with \uXXXX for one UTF-16 unit; lines starting with '#' are skipped. Each output
 * line is "label<TAB>hex bytes", followed by "<TAB>default" when a character had no mapping
 * and became the default character.
 *
 * wcmb.exe --all prints the same for every UTF-16 unit outside the surrogates, U+0001 to
 * U+FFFF, labelled with its hexadecimal value: the whole of what the conversion does. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

static int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* Decodes the table's text form into UTF-16; returns the count of units, -1 when malformed. */
static int Decode(const char* s, WCHAR* out, int room) {
  int n = 0;
  const unsigned char* p = (const unsigned char*)s;
  while (*p) {
    unsigned long cp;
    if (p[0] == '\\' && p[1] == 'u') {
      int i;
      cp = 0;
      for (i = 2; i < 6; ++i) {
        int v = HexValue((char)p[i]);
        if (v < 0) return -1;
        cp = cp * 16 + (unsigned long)v;
      }
      p += 6;
      if (n >= room) return -1;
      out[n++] = (WCHAR)cp;
      continue;
    }
    if (p[0] < 0x80) {
      cp = p[0];
      p += 1;
    } else if ((p[0] & 0xE0) == 0xC0 && (p[1] & 0xC0) == 0x80) {
      cp = ((unsigned long)(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
      p += 2;
    } else if ((p[0] & 0xF0) == 0xE0 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
      cp = ((unsigned long)(p[0] & 0x0F) << 12) | ((unsigned long)(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
      p += 3;
    } else if ((p[0] & 0xF8) == 0xF0 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80 &&
               (p[3] & 0xC0) == 0x80) {
      cp = ((unsigned long)(p[0] & 0x07) << 18) | ((unsigned long)(p[1] & 0x3F) << 12) |
           ((unsigned long)(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
      p += 4;
    } else {
      return -1;
    }
    if (cp >= 0x10000) {
      if (n + 2 > room) return -1;
      cp -= 0x10000;
      out[n++] = (WCHAR)(0xD800 + (cp >> 10));
      out[n++] = (WCHAR)(0xDC00 + (cp & 0x3FF));
    } else {
      if (n >= room) return -1;
      out[n++] = (WCHAR)cp;
    }
  }
  return n;
}

/* Prints one unit's conversion; the label is its hexadecimal value. */
static void PrintUnit(WCHAR unit) {
  char bytes[8];
  BOOL used_default = FALSE;
  int count = WideCharToMultiByte(932, 0, &unit, 1, bytes, sizeof bytes, NULL, &used_default);
  int i;
  printf("%04x\t", (unsigned)unit);
  for (i = 0; i < count; ++i) printf("%02x", (unsigned char)bytes[i]);
  printf(used_default ? "\tdefault\n" : "\n");
}

int main(int argc, char** argv) {
  FILE* table;
  char line[1024];
  int status = 0;
  if (argc != 2) {
    fprintf(stderr, "usage: wcmb TABLE\n");
    return 2;
  }
  if (strcmp(argv[1], "--all") == 0) {
    unsigned u;
    for (u = 1; u <= 0xFFFF; ++u)
      if (u < 0xD800 || u > 0xDFFF) PrintUnit((WCHAR)u);
    return 0;
  }
  table = fopen(argv[1], "rb");
  if (!table) {
    fprintf(stderr, "wcmb: cannot open %s\n", argv[1]);
    return 2;
  }
  while (fgets(line, sizeof line, table)) {
    WCHAR wide[512];
    char bytes[2048];
    char* text;
    BOOL used_default = FALSE;
    int units, count, i;
    line[strcspn(line, "\r\n")] = '\0';
    if (line[0] == '#' || line[0] == '\0') continue;
    text = strchr(line, '\t');
    if (!text) {
      fprintf(stderr, "wcmb: no tab in line: %s\n", line);
      status = 2;
      continue;
    }
    *text++ = '\0';
    units = Decode(text, wide, 512);
    if (units < 0) {
      fprintf(stderr, "wcmb: malformed text for %s\n", line);
      status = 2;
      continue;
    }
    count = units ? WideCharToMultiByte(932, 0, wide, units, bytes, sizeof bytes, NULL, &used_default) : 0;
    if (units && count == 0) {
      printf("%s\tfailed %lu\n", line, (unsigned long)GetLastError());
      continue;
    }
    printf("%s\t", line);
    for (i = 0; i < count; ++i) printf("%02x", (unsigned char)bytes[i]);
    printf(used_default ? "\tdefault\n" : "\n");
  }
  fclose(table);
  return status;
}
