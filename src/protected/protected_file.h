// Protected files: a file or a whole folder encrypted with the protected-file cipher into one
// ".zf4" file (optionally split into volumes, optionally with each file packed into a ".pt$"
// archive first), with a count of remaining wrong-password attempts in its first block.
//
// Layout: a 48-byte header (block 0: 12 zero bytes and the attempt counter under the header
// key; block 1: a zero block under the file key Kp; block 2: the random value R under Kp,
// chained on block 1), a 16-byte opening block (R under the data key Kd, chained on 16 unstored
// random bytes), then per file a 300-byte record in clear followed by its data, encrypted as
// one chained stream under Kd across all entries. The progress reports go to the host
// progress window (progress/progress.h); the batch state is process-wide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zk::protect {

// ---- Format ----------------------------------------------------------------------------

inline constexpr std::size_t kProtectedHeaderSize = 48;
inline constexpr std::size_t kOpeningBlockSize = 16;
inline constexpr std::size_t kProtectedRecordSize = 300;
inline constexpr std::size_t kProtectedChunk = 40960;
inline constexpr std::size_t kRecordPathField = 260;  // ANSI, zero-terminated: at most 259 bytes
// Record offsets.
inline constexpr std::size_t kPrFlags = 0;
inline constexpr std::size_t kPrStored = 4;
inline constexpr std::size_t kPrLength = 8;
inline constexpr std::size_t kPrAttributes = 12;
inline constexpr std::size_t kPrCreation = 16;
inline constexpr std::size_t kPrAccess = 24;
inline constexpr std::size_t kPrWrite = 32;
inline constexpr std::size_t kPrPath = 40;
static_assert(kPrPath + kRecordPathField == kProtectedRecordSize);

// The stored attempt counter for "no limit".
inline constexpr int32_t kUnlimitedAttempts = -2;
// Flags bit 0: each file's data is a one-entry ".pt$" archive of it. Bits 1 and up: the split
// parameter, the padded width of continuation volume numbers (0: folder outputs are never split).
inline constexpr int32_t kFlagPacked = 1;
// Split widths beyond this are taken as this width.
inline constexpr uint32_t kMaxVolumeDigits = 9;
// The line shown while the bar is completed.
inline constexpr std::u16string_view kFinishingText = u"処理を完了しています...";

// Results of KvDecryptProtected besides 1 + 2 x split parameter.
enum ProtectedDecryptResult : int32_t {
  kPdSetUp = 0,
  kPdCancelled = 2,  // Cancel in the overwrite question
  kPdFailed = -1,    // any other failure, a damaged file, a cancel in the progress window
  kPdExists = -5,    // the target exists and the mode forbids overwriting
  kPdRefused = -10,  // no path or password, or a wrong password
};

// ---- Operations ------------------------------------------------------------------------

// KvEncrypt: with path and password both null the batch set-up (sizes the host bar, returns
// 1); otherwise encrypts the file or folder at path into its protected file. Returns 1 on
// success, after set-up, or when the user declined to replace the output; 0 on any failure or
// cancel (the output and every volume made are deleted). `base` is the folder recorded paths
// are relative to (null or not a prefix of path: the item's own parent folder).
int32_t KvEncryptProtected(const char16_t* path, const char* password, int32_t attempts, int32_t flags,
                           int32_t make_self_decrypting, int32_t total_bytes, int32_t items_remaining,
                           const char16_t* base);

// KvDecrypt: set-up with path and password null (returns 0); otherwise restores every entry
// of the protected file under `destination` with the overwrite mode (0 and 2 refuse, 1
// overwrites, others ask). See ProtectedDecryptResult. `skipped` (may be null) counts the
// entries the user answered No for.
int32_t KvDecryptProtected(const char16_t* path, const char* password, int32_t total_bytes,
                           int32_t items_remaining, const char16_t* destination, int32_t overwrite_mode,
                           int32_t* skipped = nullptr);

// KvProtect: stores count - 1 as the attempt counter of the protected file whose header lies
// at `offset`. 1 when stored or when count is unlimited (-2); 0 otherwise.
int32_t KvProtectHeader(const char16_t* path, int32_t offset, int32_t count);

// The protected file written for an item: folder + ".zf4"; for a file the last full stop of
// its name becomes an underscore, then ".zf4".
std::u16string ProtectedOutputPath(std::u16string_view path, bool folder);
// The name of continuation volume `number` (from 1) of `output`: its last full stop replaced
// by an underscore, then the number zero-padded to `width` digits.
std::u16string ProtectedVolumePath(std::u16string_view output, uint32_t number, uint32_t width);

// The attempt counter of the protected file at path (header block 0 read under HeaderKey),
// or nothing when the file is too short or its block 0 is not a protected-file header. Tells
// protected files from other files without the password.
std::optional<int32_t> ProtectedFileCounter(std::u16string_view path);

// The continuation volume width a reader uses for the split parameter of a first record.
uint32_t ProtectedVolumeWidth(uint32_t split);

}  // namespace zk::protect
