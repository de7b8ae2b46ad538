// Generates the built-in disguise image: an 848-byte, 100 x 100 baseline JFIF picture with a
// small Exif segment and one zero byte after the end-of-image marker.
//
//   make_disguise_jpeg OUT.jpg
//
// The picture is a soft colour gradient made of flat 8 x 8 blocks, so only DC coefficients are
// coded; the Huffman tables hold just the symbols used. A comment segment pads the file to its
// fixed length. The output is deterministic: running the tool again gives the same bytes.
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 100;
constexpr int kHeight = 100;
constexpr size_t kTotalSize = 848;

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, int v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

void Segment(Bytes& out, uint8_t marker, const Bytes& body) {
  out.push_back(0xFF);
  out.push_back(marker);
  Put16(out, static_cast<int>(body.size()) + 2);
  out.insert(out.end(), body.begin(), body.end());
}

class BitWriter {
 public:
  void Put(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) {
      acc_ = static_cast<uint8_t>((acc_ << 1) | ((code >> i) & 1));
      if (++n_ == 8) Flush();
    }
  }
  Bytes Finish() {
    while (n_ != 0) Put(1, 1);  // pad with one bits
    return out_;
  }

 private:
  void Flush() {
    out_.push_back(acc_);
    if (acc_ == 0xFF) out_.push_back(0x00);  // byte stuffing
    acc_ = 0;
    n_ = 0;
  }
  Bytes out_;
  uint8_t acc_ = 0;
  int n_ = 0;
};

// Size category of a DC difference and its extra bits (ITU T.81, F.1.2.1).
int Category(int v) {
  int a = v < 0 ? -v : v, c = 0;
  while (a) {
    ++c;
    a >>= 1;
  }
  return c;
}
uint32_t ExtraBits(int v, int cat) {
  return v >= 0 ? static_cast<uint32_t>(v) : static_cast<uint32_t>(v + (1 << cat) - 1);
}

// A canonical code for the given symbols, all of the same length, large enough that no code
// is all ones.
struct Table {
  std::vector<uint8_t> symbols;
  int length = 1;
  std::map<int, uint32_t> code;
  explicit Table(std::vector<uint8_t> s) : symbols(std::move(s)) {
    while ((1u << length) < symbols.size() + 1) ++length;
    for (size_t i = 0; i < symbols.size(); ++i) code[symbols[i]] = static_cast<uint32_t>(i);
  }
  Bytes Dht(uint8_t klass_id) const {
    Bytes b{klass_id};
    for (int l = 1; l <= 16; ++l) b.push_back(l == length ? static_cast<uint8_t>(symbols.size()) : 0);
    b.insert(b.end(), symbols.begin(), symbols.end());
    return b;
  }
};

// The colour of block (bx, by) in YCbCr, level-shifted DC values (quantiser 8 for DC).
void BlockColour(int bx, int by, int dc[3]) {
  // A sky-like gradient: light at the top, deeper blue towards the bottom right.
  int y = 200 - by * 6 - bx * 2;
  int cb = 150 + by * 2;
  int cr = 120 - bx;
  const int v[3] = {y, cb, cr};
  for (int c = 0; c < 3; ++c) dc[c] = (v[c] - 128);  // 8 * (p - 128) / 8
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.jpg\n", argv[0]);
    return 2;
  }
  const int blocks_x = (kWidth + 7) / 8, blocks_y = (kHeight + 7) / 8;

  // Collect the DC differences first: they decide the DC table's symbols.
  std::vector<int> diffs;
  int pred[3] = {0, 0, 0};
  for (int by = 0; by < blocks_y; ++by)
    for (int bx = 0; bx < blocks_x; ++bx) {
      int dc[3];
      BlockColour(bx, by, dc);
      for (int c = 0; c < 3; ++c) {
        diffs.push_back(dc[c] - pred[c]);
        pred[c] = dc[c];
      }
    }
  std::vector<uint8_t> cats;
  for (int d : diffs) {
    uint8_t c = static_cast<uint8_t>(Category(d));
    bool seen = false;
    for (uint8_t k : cats) seen |= (k == c);
    if (!seen) cats.push_back(c);
  }
  Table dc_table(cats);
  Table ac_table({0x00});  // end of block only

  BitWriter bits;
  for (int d : diffs) {
    int cat = Category(d);
    bits.Put(dc_table.code[cat], dc_table.length);
    if (cat) bits.Put(ExtraBits(d, cat), cat);
    bits.Put(ac_table.code[0x00], ac_table.length);
  }
  Bytes scan = bits.Finish();

  Bytes out{0xFF, 0xD8};
  Segment(out, 0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
  // Exif: "Exif\0\0", a little-endian TIFF header and an empty first IFD.
  Segment(out, 0xE1, {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  Bytes dqt{0x00};
  dqt.push_back(8);  // DC quantiser
  for (int i = 1; i < 64; ++i) dqt.push_back(16);
  Segment(out, 0xDB, dqt);
  Bytes sof{8};
  Put16(sof, kHeight);
  Put16(sof, kWidth);
  sof.push_back(3);
  for (uint8_t id = 1; id <= 3; ++id) {
    sof.push_back(id);
    sof.push_back(0x11);  // no subsampling
    sof.push_back(0);     // quantisation table 0
  }
  Segment(out, 0xC0, sof);
  Segment(out, 0xC4, dc_table.Dht(0x00));
  Segment(out, 0xC4, ac_table.Dht(0x10));

  // Pad with a comment so that the file, with its final zero byte, is exactly kTotalSize.
  const std::string text = "Zark disguise image";
  Bytes sos{3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 63, 0};
  const size_t fixed = out.size() + (4 + sos.size()) + scan.size() + 2 + 1;
  if (fixed + 4 + text.size() > kTotalSize) {
    std::fprintf(stderr, "picture too large: %zu bytes before padding\n", fixed);
    return 1;
  }
  Bytes com(text.begin(), text.end());
  com.resize(kTotalSize - fixed - 4, ' ');
  Segment(out, 0xFE, com);
  Segment(out, 0xDA, sos);
  out.insert(out.end(), scan.begin(), scan.end());
  out.push_back(0xFF);
  out.push_back(0xD9);
  out.push_back(0x00);  // the zero byte after the end-of-image marker

  if (out.size() != kTotalSize) {
    std::fprintf(stderr, "internal error: %zu bytes\n", out.size());
    return 1;
  }
  FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
