/* Prints what WideCharToMultiByte does with code page 932 for each password of a table, so
 * that the engine's own conversion can be compared with what Windows does. Two conversions:
 * the default flags, as a Windows host converts a typed password (best-fit near characters
 * allowed, '?' for a character without one), and the exact one (WC_NO_BEST_FIT_CHARS, no
 * default character, and the bytes must read back as the same text), the contract of the
 * engine's conversions.
 *
 * Usage: wcmb.exe TABLE. TABLE has one password per line, "label<TAB>text", the text in
 * UTF-8 with \uXXXX for one UTF-16 unit; lines starting with '#' are skipped. Each output
 * line is "label<TAB>default-flag bytes<TAB>default or -<TAB>exact bytes or refused", bytes
 * in hexadecimal; "default" marks a default-flag conversion that needed the default
 * character.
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

/* Prints the two conversions of units[0..count) after the label and a tab. */
static void PrintConversions(const WCHAR* units, int count) {
  char bytes[2048];
  WCHAR back[1024];
  BOOL used_default = FALSE;
  int n, i, back_count;
  n = WideCharToMultiByte(932, 0, units, count, bytes, sizeof bytes, NULL, &used_default);
  for (i = 0; i < n; ++i) printf("%02x", (unsigned char)bytes[i]);
  printf(used_default ? "\tdefault\t" : "\t-\t");
  used_default = FALSE;
  n = WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, units, count, bytes, sizeof bytes, NULL, &used_default);
  back_count = n > 0 ? MultiByteToWideChar(932, 0, bytes, n, back, 1024) : 0;
  if (n <= 0 || used_default || back_count != count ||
      memcmp(back, units, sizeof(WCHAR) * (size_t)count) != 0) {
    printf("refused\n");
    return;
  }
  for (i = 0; i < n; ++i) printf("%02x", (unsigned char)bytes[i]);
  printf("\n");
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
      if (u < 0xD800 || u > 0xDFFF) {
        WCHAR unit = (WCHAR)u;
        printf("%04x\t", u);
        PrintConversions(&unit, 1);
      }
    return 0;
  }
  table = fopen(argv[1], "rb");
  if (!table) {
    fprintf(stderr, "wcmb: cannot open %s\n", argv[1]);
    return 2;
  }
  while (fgets(line, sizeof line, table)) {
    WCHAR wide[512];
    char* text;
    int units;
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
    printf("%s\t", line);
    PrintConversions(wide, units);
  }
  fclose(table);
  return status;
}
