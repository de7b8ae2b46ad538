// zlib-10 streams: zlib's raw deflate writes them, the engine's own inflater reads them.
#include "cipher/zlib10.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>

#include "cipher/adler32.h"
#include "cipher/inflate.h"

namespace zk::cipher {
namespace {

// Size of the encoder's output buffer, and so the most deflate bytes one sink call can carry.
constexpr std::size_t kPiece = 64 * 1024;
// Passed to zlib negated, which selects raw deflate: zlib then adds no header or trailer of its
// own.
constexpr int kWindowBits = 15;
constexpr int kMemLevel = 8;

}  // namespace

uint8_t Zlib10Flg(int level) {
  // RFC 1950 FLEVEL as zlib assigns it: 0 for levels 0-1, 1 for 2-5, 2 for 6 (and the
  // default), 3 for 7-9. The check bits make CMF*256 + FLG a multiple of 31.
  const unsigned flevel = level < 0 ? 2 : level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  unsigned header = kZlib10Cmf * 256u + (flevel << 6);
  // Adds 1 to 31, which fits in the low five bits, so neither FLEVEL nor the dictionary bit
  // changes. For level 9, 0x7A00 + 0xC0 is 31424, remainder 21; adding 10 gives 0x7ACA, so FLG is
  // 0xCA.
  header += 31 - header % 31;
  return static_cast<uint8_t>(header & 0xff);
}

bool Zlib10HeaderValid(uint8_t cmf, uint8_t flg) {
  if ((cmf & 0x0f) != kZlib10Method) return false;
  if ((cmf >> 4) > 7) return false;
  if ((cmf * 256u + flg) % 31 != 0) return false;
  if (flg & 0x20) return false;  // preset dictionary
  return true;
}

// ---- Encoder --------------------------------------------------------------------------

struct Zlib10Encoder::State {
  // Zeroed so that zlib finds null allocator hooks and uses its own.
  z_stream z{};
  uint8_t out[kPiece];
};

Zlib10Encoder::Zlib10Encoder(int level) : state_(new (std::nothrow) State), level_(level), adler_(1) {
  if (!state_ ||
      deflateInit2(&state_->z, level, Z_DEFLATED, -kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
    // Dropping the state here means the destructor calls deflateEnd only on a stream that was set
    // up.
    delete state_;
    state_ = nullptr;
    ok_ = false;
  }
}

Zlib10Encoder::~Zlib10Encoder() {
  if (state_) {
    deflateEnd(&state_->z);
    delete state_;
  }
}

bool Zlib10Encoder::Run(const uint8_t* data, std::size_t n, bool finish, const ByteSink& sink) {
  if (!ok_ || finished_) return false;
  if (!headerDone_) {
    // Sent by the first call even when it brings no data, so an empty stream is still framed.
    const uint8_t header[2] = {kZlib10Cmf, Zlib10Flg(level_)};
    if (!sink(header, 2)) return ok_ = false;
    headerDone_ = true;
  }
  adler_ = Adler32(adler_, data, n);
  totalIn_ += n;
  z_stream& z = state_->z;
  for (;;) {
    // avail_in is a 32-bit count, so larger input goes in slices: 5 GiB is taken as 4294967295
    // bytes, then 1073741825.
    const uInt take = static_cast<uInt>(std::min<std::size_t>(n, UINT_MAX));
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = take;
    // Z_FINISH must wait for the final slice, as zlib accepts no new input after it.
    const bool last = finish && take == n;
    int rc;
    do {
      z.next_out = state_->out;
      z.avail_out = kPiece;
      rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      if (rc == Z_STREAM_ERROR) return ok_ = false;
      const std::size_t made = kPiece - z.avail_out;
      if (made && !sink(state_->out, made)) return ok_ = false;
    } while (z.avail_out == 0 || (last && rc != Z_STREAM_END));
    data += take;
    n -= take;
    // Tested at the end so that Finish, which passes n = 0, still gets one pass to flush the
    // stream.
    if (n == 0) break;
  }
  if (finish) {
    const uint8_t trailer[4] = {static_cast<uint8_t>(adler_ >> 24), static_cast<uint8_t>(adler_ >> 16),
                                static_cast<uint8_t>(adler_ >> 8), static_cast<uint8_t>(adler_)};
    finished_ = true;
    if (!sink(trailer, 4)) return ok_ = false;
  }
  return true;
}

bool Zlib10Encoder::Write(const uint8_t* data, std::size_t n, const ByteSink& sink) {
  return Run(data, n, false, sink);
}

bool Zlib10Encoder::Finish(const ByteSink& sink) { return Run(nullptr, 0, true, sink); }

// ---- Decoder --------------------------------------------------------------------------

struct Zlib10Decoder::State {
  Inflater inflater;
};

Zlib10Decoder::Zlib10Decoder(uint64_t maxOutput)
    : state_(new (std::nothrow) State), adler_(1), maxOutput_(maxOutput) {
  if (!state_ || !state_->inflater.ok()) {
    delete state_;
    state_ = nullptr;
    status_ = Status::kNoMemory;
  }
}

Zlib10Decoder::~Zlib10Decoder() { delete state_; }

Zlib10Decoder::Status Zlib10Decoder::Write(const uint8_t* data, std::size_t n, const ByteSink& sink,
                                           std::size_t* used) {
  std::size_t at = 0;
  // Every exit goes through here, so the stored status and *used always match what is returned.
  auto finish = [&](Status s) {
    if (used) *used = at;
    return status_ = s;
  };
  // Any settled status, kDone included, is returned again with *used = 0.
  if (status_ != Status::kNeedMore) return finish(status_);
  if (!data) n = 0;

  while (headerHave_ < 2 && at < n) header_[headerHave_++] = data[at++];
  // The header may be split across calls; the bytes held so far stay in header_.
  if (headerHave_ < 2) return finish(Status::kNeedMore);
  if (!Zlib10HeaderValid(header_[0], header_[1])) return finish(Status::kBadHeader);

  // The sink reads the decoded bytes straight from the inflater's window.
  Inflater& inf = state_->inflater;
  inf.next_in = data + at;
  inf.avail_in = n - at;
  while (!inflateDone_) {
    const std::size_t inBefore = inf.avail_in;
    const Inflater::Result rc = inf.Fill();
    if (rc == Inflater::Result::kNoMemory) return finish(Status::kNoMemory);
    const std::span<const uint8_t> made = inf.Output();
    if (!made.empty()) {
      // totalOut_ never exceeds maxOutput_, so the subtraction cannot wrap, whereas a sum could.
      // With a limit of 100 and 90 delivered, a piece of 11 fails before the sink sees it.
      if (made.size() > maxOutput_ - totalOut_) return finish(Status::kTooLarge);
      totalOut_ += made.size();
      adler_ = Adler32(adler_, made.data(), made.size());
      const bool taken = sink(made.data(), made.size());
      // Must follow the checksum and the sink, which both read the bytes in place.
      inf.Take(made.size());
      if (!taken) return finish(Status::kSinkFailed);
    }
    // Tested after delivery, so output decoded ahead of the fault still reaches the sink.
    if (rc == Inflater::Result::kBadData) {
      at = n - inf.avail_in;
      return finish(Status::kBadData);
    }
    if (rc == Inflater::Result::kDone) inflateDone_ = true;
    // No output and no input taken: all input is in, wait for more.
    if (made.empty() && inf.avail_in == inBefore) break;
  }
  // Input the inflater left over begins the trailer. When a later call brings only trailer bytes,
  // the loop is skipped and this gives 0.
  at = n - inf.avail_in;
  if (!inflateDone_) return finish(Status::kNeedMore);

  while (trailerHave_ < 4 && at < n) trailer_[trailerHave_++] = data[at++];
  if (trailerHave_ < 4) return finish(Status::kNeedMore);
  const uint32_t stored = (uint32_t{trailer_[0]} << 24) | (uint32_t{trailer_[1]} << 16) |
                          (uint32_t{trailer_[2]} << 8) | trailer_[3];
  // Bytes past the trailer are not counted in *used.
  return finish(stored == adler_ ? Status::kDone : Status::kBadChecksum);
}

}  // namespace zk::cipher
