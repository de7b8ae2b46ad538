// The stream layout: each entry is one zlib-10 stream of the file, encrypted piece by piece
// under the padded framing, possibly split across volumes, closed by a plain trailer (CRC-32
// and length). The decoder turns it back into the file in rounds of at most 40960 bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "decrypt/container_reader.h"

namespace zk::decrypt {

// Where an entry's payload stands: bytes left in the open volume and its continues flag.
struct PayloadCursor {
  uint64_t left = 0;
  uint32_t continues = 0;
};

// Size of one round of output.
inline constexpr std::size_t kRoundSize = format::kPieceSize;

// Decodes one entry at a time; Reset between entries.
class StreamDecoder {
 public:
  StreamDecoder();
  ~StreamDecoder();
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;

  // Ready for the next entry: header expected, checks cleared, buffers empty. False when the
  // inflater cannot be restarted.
  bool Reset();
  // One round: fills out (kRoundSize bytes) as far as the stream goes and returns the bytes
  // produced; fewer than kRoundSize means the entry is complete and checked. Negative:
  // kWrongPassword when the data does not decrypt, inflate or match its checks, kFailed when
  // a volume is missing, foreign or ends early (the message is shown).
  int64_t Read(const EntryKeys& keys, VolumeSet& set, PayloadCursor& cursor, uint8_t* out,
               DecryptContext& ctx);
  // Whether this entry's stream began with exactly the header the writer makes: known
  // plaintext that shows the password is right, so that a later failure is damage.
  bool KeyShown() const;
  // Bytes produced for the entry so far.
  uint64_t Produced() const;

 private:
  int32_t FetchPiece(const EntryKeys& keys, VolumeSet& set, PayloadCursor& cursor, DecryptContext& ctx);
  bool Verify();
  struct State;
  std::unique_ptr<State> s_;
};

// Turns a failed round into the caller's result: a failure after the password was shown
// right (by this entry's header or an earlier entry) is damage, noted with the entry's name,
// and no longer counts as a wrong password.
int32_t StreamFailure(int64_t rc, const StreamDecoder& decoder, const VolumeSet& set, const EntryHead& e,
                      DecryptContext& ctx);

// After the first entry with data failed to decode and nothing had shown the password right:
// whether the next entry with data decodes with the keys, which shows the password is right
// and the failed entry damaged. `rest` is what is left of the failed entry's payload; the set
// reads on (the caller ends the container after this) and the failure record is kept as it
// was. Both layouts; `stream` picks the stream decoder or the head chunk.
bool LaterEntryShowsKey(VolumeSet& set, const EntryKeys& keys, uint8_t version, bool stream,
                        PayloadCursor rest);

// Entries whose record size is at least this are restored on three threads: the caller's
// reads and decrypts the pieces, one inflates them, one checks and writes the output. Smaller
// entries are decoded on the caller's thread alone, as starting threads would cost more than
// they save. Tests lower it to run small entries through the threads.
uint64_t& StreamPipelineMinSize();

// Restores every entry of a stream-layout container from the set's open volume (positioned
// after the header) into `base` (a folder ending in a separator). Returns 0, -1, -3, -4, -10
// or -20; the caller applies the attempt counter rules.
int32_t ReadStreamEntries(const EntryKeys& keys, VolumeSet& set, const std::u16string& base,
                          DecryptContext& ctx, ZkRestoreInfo* info);

}  // namespace zk::decrypt
