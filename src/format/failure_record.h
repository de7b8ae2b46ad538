// What the last decryption call of this thread found wrong, for hosts that want more than
// the result integer: the kind of failure and the volume or entry concerned. The readers
// fill it where they see the failure; the export ZkLastFailure copies it out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zk::format {

// Kinds of failure (the ZK_FAILURE_* values of the public header).
enum class FailureKind : int32_t {
  kNone = 0,
  kDamaged = 1,        // cut short, changed, or inconsistent with what it declares
  kMissingVolume = 2,  // a volume of the set does not exist or cannot be opened
  kForeignVolume = 3,  // a volume belongs to another set, or stands where another should
  kWrongPassword = 4,  // the password is wrong; an attempt was counted where there is a limit
};

// The record of one thread.
struct FailureRecord {
  FailureKind kind = FailureKind::kNone;
  std::u16string path;   // the container or volume concerned
  std::u16string entry;  // the entry concerned, as stored (backslashes), or empty
  std::string detail;    // a short plain-English reason
};

// This thread's record.
FailureRecord& LastFailure();
// Forgets what an earlier call found (each decryption export starts with it).
void ClearFailure();
// Records a failure; a later note replaces an earlier one only when the earlier one is
// kNone, so the first cause found is the one kept.
void NoteFailure(FailureKind kind, std::u16string_view path, std::u16string_view entry,
                 std::string_view detail);

}  // namespace zk::format
