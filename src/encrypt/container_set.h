// One container set from its first byte to its real names. The set names its volumes, makes
// each one (disguise image, header) under a hidden temporary name in the destination folder,
// splits on the writers' request, and on Finish seals the first header and renames the
// volumes to their real names (continuation volumes first, the first volume last). A set
// that is abandoned, or destroyed unfinished, removes everything it made: a container under
// its real name is always complete, and whatever replaced it stays until the rename.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "encrypt/volume_writer.h"
#include "format/container_header.h"
#include "format/temporary_file.h"

namespace zk::encrypt {

// What the job decides before a set is written.
struct SetPlan {
  std::u16string stem;          // the real first name without its volume number and extension
  std::u16string extension;     // ".zf4", ".jpg", ".000", or the caller's
  bool numbered_first = false;  // the first volume carries a number while the set is written
  uint32_t predicted_extra = 0;
  bool folder = false;         // made from a folder (header byte 68)
  std::u16string base_folder;  // entry names are relative to it
};

class ContainerSet {
 public:
  ContainerSet(const WriterSettings& settings, SetPlan plan);
  ~ContainerSet();  // abandons an unfinished set
  ContainerSet(const ContainerSet&) = delete;
  ContainerSet& operator=(const ContainerSet&) = delete;

  // The writers' state for this set.
  EncryptContext& context() { return context_; }

  // Starts the first volume when none is open yet. 0, -1 (creation, key or write failure)
  // or -2 (disguise image missing or unreadable, after its message).
  int32_t Open();
  // Closes the current volume (its output must be flushed) and starts the next one.
  int32_t Split();
  // Completes the set: disguise trailer, the first header with the count made, the real
  // names. A set without a volume (no file was written) finishes with no names. 0 or -1
  // (then everything made is removed).
  int32_t Finish();
  // Closes and removes everything the set made.
  void Abandon();

  // The name the first volume is to have, as far as it is known before the set is written
  // (numbered by the prediction): the name an existing container would have to give way.
  std::u16string FirstName() const;
  // The real names of the volumes, after Finish.
  const std::vector<std::u16string>& names() const { return names_; }
  uint32_t split_off() const { return volumes_ == 0 ? 0 : volumes_ - 1; }
  // Whether path is one of the files this set is writing (a walk must not take it in).
  bool IsOwnVolume(std::u16string_view path) const;

 private:
  int32_t CreateVolume(bool continuation);
  format::HeaderFields Fields(bool continuation, bool sealed) const;

  EncryptContext context_;
  SetPlan plan_;
  std::vector<std::u16string> temporaries_;  // every volume made, in order
  std::vector<std::u16string> names_;        // real names, once renamed
  uint32_t volumes_ = 0;                     // volumes made so far
  bool done_ = false;
};

// The number of extra volumes predicted for an item of `size` bytes and a split threshold,
// with `image_length` bytes of disguise image in front of every volume.
uint32_t PredictExtraVolumes(uint64_t size, uint64_t threshold, uint32_t image_length);

using format::kTemporaryPrefix;
using format::kTemporarySuffix;

}  // namespace zk::encrypt
