// Generates the artwork of the library's own windows on Win32: the two animation clips of the
// progress window and its three icons.
//
//   make_clips OUT_DIR
//
// writes clip_encrypt.avi and clip_decrypt.avi (silent RLE8 AVI files of 238 x 40 pixels,
// 60 frames at 41,667 microseconds per frame, every frame a key frame) and icon_window.ico,
// icon_overwrite.ico and icon_empty_folder.ico (32 x 32 and 16 x 16 images of 32 bits with
// their masks). The encryption clip carries small blocks from a page into a padlock, the
// decryption clip from the padlock back into a page. The output is deterministic: running
// the tool again gives the same bytes.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
void PutTag(Bytes& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }
void Patch32(Bytes& b, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// ---- Clips

constexpr int kClipWidth = 238;
constexpr int kClipHeight = 40;
constexpr int kFrames = 60;
constexpr uint32_t kMicrosPerFrame = 41667;

// The clips' palette. Index 0 is the background: the control draws the colour of a frame's
// top-left pixel transparent, so every frame starts with it.
enum Ink : uint8_t { kBack, kOutline, kPaper, kText, kLockBody, kLockShade, kShackle, kPlainBit, kCipherBit };
constexpr uint8_t kPalette[][3] = {
    {0xF0, 0xF0, 0xF0},  // background
    {0x30, 0x30, 0x38},  // outlines
    {0xFF, 0xFF, 0xFF},  // paper
    {0x4A, 0x6F, 0xB0},  // lines of text
    {0xE8, 0xB3, 0x2E},  // lock body
    {0xB0, 0x80, 0x18},  // lock shading
    {0x8C, 0x8C, 0x94},  // shackle
    {0x4A, 0x90, 0xD9},  // plain blocks
    {0xD9, 0x5B, 0x2A},  // enciphered blocks
};
constexpr int kColours = sizeof kPalette / sizeof kPalette[0];

using Frame = std::vector<uint8_t>;  // kClipWidth x kClipHeight indexes, top row first

void Fill(Frame& f, int x0, int y0, int x1, int y1, uint8_t ink) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (x >= 0 && x < kClipWidth && y >= 0 && y < kClipHeight) f[y * kClipWidth + x] = ink;
}

void Box(Frame& f, int x0, int y0, int x1, int y1, uint8_t inside) {
  Fill(f, x0, y0, x1, y1, kOutline);
  Fill(f, x0 + 1, y0 + 1, x1 - 1, y1 - 1, inside);
}

// A page with a folded corner and lines of text, its left edge at x.
void Page(Frame& f, int x) {
  Box(f, x, 4, x + 26, 36, kPaper);
  for (int i = 0; i < 6; ++i) Fill(f, x + 1, 4 + i, x + 26 - 6 + i, 5 + i, kPaper);  // the fold
  for (int i = 0; i < 6; ++i) Fill(f, x + 26 - 6 + i, 4 + i, x + 26, 5 + i, kBack);
  Fill(f, x + 20, 4, x + 21, 11, kOutline);
  Fill(f, x + 20, 10, x + 26, 11, kOutline);
  for (int row = 0; row < 6; ++row)
    Fill(f, x + 5, 14 + 3 * row, x + (row % 2 ? 17 : 21), 15 + 3 * row, kText);
}

// A padlock, its left edge at x.
void Padlock(Frame& f, int x) {
  // The shackle: a thick arch over the body.
  for (int y = 3; y < 20; ++y)
    for (int dx = 0; dx < 28; ++dx) {
      double cx = 14.0, cy = 14.0, r = std::hypot(dx + 0.5 - cx, y + 0.5 - cy);
      bool arch = y < 14 ? (r >= 7.0 && r <= 11.0)
                         : (std::fabs(dx + 0.5 - cx) >= 7.0 && std::fabs(dx + 0.5 - cx) <= 11.0);
      if (arch) Fill(f, x + dx, y, x + dx + 1, y + 1, kShackle);
    }
  Box(f, x, 18, x + 28, 37, kLockBody);
  Fill(f, x + 1, 31, x + 27, 36, kLockShade);
  Fill(f, x + 12, 23, x + 16, 31, kOutline);  // keyhole
  Fill(f, x + 11, 23, x + 17, 27, kOutline);
}

// One frame: the source on the left, the destination on the right, and five blocks on their
// way between them, which change from plain to enciphered (or back) half-way.
Frame DrawFrame(bool encrypt, int frame) {
  Frame f(kClipWidth * kClipHeight, kBack);
  if (encrypt) {
    Page(f, 10);
    Padlock(f, 200);
  } else {
    Padlock(f, 10);
    Page(f, 202);
  }
  constexpr int kStart = 46, kSpan = 145, kBlocks = 5;
  for (int i = 0; i < kBlocks; ++i) {
    // The blocks move a whole spacing every 12 frames, so the clip loops without a jump.
    int travelled = (frame * kSpan / kFrames + i * kSpan / kBlocks) % kSpan;
    int x = kStart + travelled;
    bool first_half = travelled < kSpan / 2;
    uint8_t ink = (first_half == encrypt) ? kPlainBit : kCipherBit;
    int lift = static_cast<int>(std::lround(4.0 * std::sin(3.14159265358979 * travelled / kSpan)));
    Box(f, x, 16 - lift, x + 9, 25 - lift, ink);
    if (ink == kCipherBit) Fill(f, x + 3, 19 - lift, x + 6, 22 - lift, kOutline);
  }
  return f;
}

// RLE8 of a frame: bottom row first, runs of equal pixels, end of line after each row and
// end of bitmap after the last.
Bytes EncodeRle8(const Frame& f) {
  Bytes out;
  for (int y = kClipHeight - 1; y >= 0; --y) {
    const uint8_t* row = &f[y * kClipWidth];
    for (int x = 0; x < kClipWidth;) {
      int n = 1;
      while (x + n < kClipWidth && n < 255 && row[x + n] == row[x]) ++n;
      out.push_back(static_cast<uint8_t>(n));
      out.push_back(row[x]);
      x += n;
    }
    out.push_back(0);
    out.push_back(y == 0 ? 1 : 0);
  }
  return out;
}

// Opens a chunk: tag, then a size patched by CloseChunk.
std::size_t OpenChunk(Bytes& b, const char* tag) {
  PutTag(b, tag);
  Put32(b, 0);
  return b.size();
}
void CloseChunk(Bytes& b, std::size_t body) {
  Patch32(b, body - 4, static_cast<uint32_t>(b.size() - body));
  if (b.size() % 2) b.push_back(0);
}
std::size_t OpenList(Bytes& b, const char* outer, const char* kind) {
  std::size_t body = OpenChunk(b, outer);
  PutTag(b, kind);
  return body;
}

Bytes MakeClip(bool encrypt) {
  std::vector<Bytes> frames;
  uint32_t largest = 0;
  for (int i = 0; i < kFrames; ++i) {
    frames.push_back(EncodeRle8(DrawFrame(encrypt, i)));
    if (frames.back().size() > largest) largest = static_cast<uint32_t>(frames.back().size());
  }
  const uint32_t suggested = (largest + 1) & ~1u;

  Bytes b;
  std::size_t riff = OpenList(b, "RIFF", "AVI ");
  std::size_t hdrl = OpenList(b, "LIST", "hdrl");
  std::size_t avih = OpenChunk(b, "avih");
  Put32(b, kMicrosPerFrame);
  Put32(b, static_cast<uint32_t>(uint64_t{suggested} * 1000000 / kMicrosPerFrame));  // max bytes per second
  Put32(b, 0);                                                                       // padding granularity
  Put32(b, 0x10);                                                                    // AVIF_HASINDEX
  Put32(b, kFrames);
  Put32(b, 0);  // initial frames
  Put32(b, 1);  // streams
  Put32(b, suggested);
  Put32(b, kClipWidth);
  Put32(b, kClipHeight);
  for (int i = 0; i < 4; ++i) Put32(b, 0);
  CloseChunk(b, avih);

  std::size_t strl = OpenList(b, "LIST", "strl");
  std::size_t strh = OpenChunk(b, "strh");
  PutTag(b, "vids");
  PutTag(b, "RLE ");
  Put32(b, 0);                // flags
  Put16(b, 0);                // priority
  Put16(b, 0);                // language
  Put32(b, 0);                // initial frames
  Put32(b, kMicrosPerFrame);  // scale: rate / scale frames per second
  Put32(b, 1000000);          // rate
  Put32(b, 0);                // start
  Put32(b, kFrames);          // length
  Put32(b, suggested);
  Put32(b, 0xFFFFFFFFu);  // quality: default
  Put32(b, 0);            // sample size: varies
  Put16(b, 0);
  Put16(b, 0);
  Put16(b, kClipWidth);
  Put16(b, kClipHeight);
  CloseChunk(b, strh);
  std::size_t strf = OpenChunk(b, "strf");
  Put32(b, 40);  // BITMAPINFOHEADER
  Put32(b, kClipWidth);
  Put32(b, kClipHeight);
  Put16(b, 1);  // planes
  Put16(b, 8);  // bits per pixel
  Put32(b, 1);  // BI_RLE8
  Put32(b, suggested);
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, kColours);  // colours used
  Put32(b, kColours);  // colours important
  for (const auto& c : kPalette) {
    b.push_back(c[2]);
    b.push_back(c[1]);
    b.push_back(c[0]);
    b.push_back(0);
  }
  CloseChunk(b, strf);
  CloseChunk(b, strl);
  CloseChunk(b, hdrl);

  std::size_t movi = OpenList(b, "LIST", "movi");
  const std::size_t movi_tag = movi;  // index offsets count from the "movi" tag
  std::vector<uint32_t> offsets;
  for (const Bytes& fr : frames) {
    offsets.push_back(static_cast<uint32_t>(b.size() - movi_tag));
    std::size_t dc = OpenChunk(b, "00dc");
    b.insert(b.end(), fr.begin(), fr.end());
    CloseChunk(b, dc);
  }
  CloseChunk(b, movi);

  std::size_t idx1 = OpenChunk(b, "idx1");
  for (int i = 0; i < kFrames; ++i) {
    PutTag(b, "00dc");
    Put32(b, 0x10);  // AVIIF_KEYFRAME
    Put32(b, offsets[i]);
    Put32(b, static_cast<uint32_t>(frames[i].size()));
  }
  CloseChunk(b, idx1);
  CloseChunk(b, riff);
  return b;
}

// ---- Icons

struct Rgba {
  double r, g, b, a;
};

// An icon's picture as a colour at a point of a 32 x 32 unit square (y down).
using Picture = Rgba (*)(double x, double y);

bool InRect(double x, double y, double x0, double y0, double x1, double y1) {
  return x >= x0 && x < x1 && y >= y0 && y < y1;
}
// A filled rectangle with a dark border of width w.
bool Framed(double x, double y, double x0, double y0, double x1, double y1, double w, bool* border) {
  if (!InRect(x, y, x0, y0, x1, y1)) return false;
  *border = !InRect(x, y, x0 + w, y0 + w, x1 - w, y1 - w);
  return true;
}

constexpr Rgba kClear{0, 0, 0, 0};
constexpr Rgba kDark{0x30, 0x30, 0x38, 255};

Rgba PadlockIcon(double x, double y) {
  bool border = false;
  if (Framed(x, y, 5, 14, 27, 30, 1.5, &border)) {
    if (border) return kDark;
    if (InRect(x, y, 14.5, 18, 17.5, 26)) return kDark;  // keyhole
    return y > 25 ? Rgba{0xB0, 0x80, 0x18, 255} : Rgba{0xE8, 0xB3, 0x2E, 255};
  }
  double r = std::hypot(x - 16, y - 12);
  bool arch = y < 12 ? (r >= 6 && r <= 9.5) : (std::fabs(x - 16) >= 6 && std::fabs(x - 16) <= 9.5 && y < 15);
  return arch ? Rgba{0x8C, 0x8C, 0x94, 255} : kClear;
}

Rgba PageAt(double x, double y, double ox, double oy) {
  bool border = false;
  if (!Framed(x, y, ox, oy, ox + 16, oy + 21, 1.2, &border)) return kClear;
  if (x - ox + (oy - y) > 11) return kClear;  // the folded corner cut away
  if (border || std::fabs((x - ox) + (oy - y) - 11) < 0.8) return kDark;
  if (static_cast<int>(y - oy) % 3 == 0 && y - oy > 6 && InRect(x, y, ox + 3, oy, ox + 12, oy + 19))
    return Rgba{0x4A, 0x6F, 0xB0, 255};
  return Rgba{0xFF, 0xFF, 0xFF, 255};
}

// Two pages, one over the other: a file about to be replaced by another.
Rgba OverwriteIcon(double x, double y) {
  Rgba front = PageAt(x, y, 13, 9);
  if (front.a > 0) return front;
  return PageAt(x, y, 3, 2);
}

// An open, empty folder.
Rgba EmptyFolderIcon(double x, double y) {
  bool border = false;
  if (Framed(x, y, 3, 6, 14, 11, 1.2, &border)) return border ? kDark : Rgba{0xE8, 0xB3, 0x2E, 255};
  if (Framed(x, y, 3, 10, 29, 27, 1.2, &border))
    return border ? kDark : (y < 14 ? Rgba{0xF5, 0xD0, 0x6A, 255} : Rgba{0xE8, 0xB3, 0x2E, 255});
  return kClear;
}

// One icon image: 32-bit colour with alpha, sampled 4 x 4 per pixel, then its mask.
Bytes IconImage(Picture picture, int size) {
  Bytes b;
  Put32(b, 40);
  Put32(b, size);
  Put32(b, size * 2);  // colour and mask
  Put16(b, 1);
  Put16(b, 32);
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, 0);
  std::vector<uint8_t> alpha;
  const double unit = 32.0 / size;
  for (int py = size - 1; py >= 0; --py)
    for (int px = 0; px < size; ++px) {
      double r = 0, g = 0, bl = 0, a = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) {
          Rgba c = picture((px + (sx + 0.5) / 4) * unit, (py + (sy + 0.5) / 4) * unit);
          r += c.r * c.a;
          g += c.g * c.a;
          bl += c.b * c.a;
          a += c.a;
        }
      uint8_t alpha8 = static_cast<uint8_t>(std::lround(a / 16));
      auto channel = [&](double v) { return static_cast<uint8_t>(a > 0 ? std::lround(v / a) : 0); };
      b.push_back(channel(bl));
      b.push_back(channel(g));
      b.push_back(channel(r));
      b.push_back(alpha8);
      alpha.push_back(alpha8);
    }
  const int row_bytes = ((size + 31) / 32) * 4;
  for (int row = 0; row < size; ++row) {
    Bytes mask(row_bytes, 0);
    for (int px = 0; px < size; ++px)
      if (alpha[row * size + px] == 0) mask[px / 8] |= static_cast<uint8_t>(0x80 >> (px % 8));
    b.insert(b.end(), mask.begin(), mask.end());
  }
  return b;
}

Bytes MakeIcon(Picture picture) {
  const int sizes[] = {32, 16};
  std::vector<Bytes> images;
  for (int s : sizes) images.push_back(IconImage(picture, s));
  Bytes b;
  Put16(b, 0);
  Put16(b, 1);  // icon
  Put16(b, static_cast<uint32_t>(images.size()));
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    b.push_back(static_cast<uint8_t>(sizes[i]));
    b.push_back(static_cast<uint8_t>(sizes[i]));
    b.push_back(0);  // colours: more than 256
    b.push_back(0);
    Put16(b, 1);   // planes
    Put16(b, 32);  // bits per pixel
    Put32(b, static_cast<uint32_t>(images[i].size()));
    Put32(b, offset);
    offset += static_cast<uint32_t>(images[i].size());
  }
  for (const Bytes& image : images) b.insert(b.end(), image.begin(), image.end());
  return b;
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_clips OUT_DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  const struct {
    const char* name;
    Bytes bytes;
  } outputs[] = {
      {"clip_encrypt.avi", MakeClip(true)},
      {"clip_decrypt.avi", MakeClip(false)},
      {"icon_window.ico", MakeIcon(PadlockIcon)},
      {"icon_overwrite.ico", MakeIcon(OverwriteIcon)},
      {"icon_empty_folder.ico", MakeIcon(EmptyFolderIcon)},
  };
  for (const auto& o : outputs) {
    if (!WriteFile(dir + "/" + o.name, o.bytes)) {
      std::fprintf(stderr, "make_clips: cannot write %s/%s\n", dir.c_str(), o.name);
      return 1;
    }
  }
  return 0;
}
