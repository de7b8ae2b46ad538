// The single-container decryption job behind the Decode export: one container restored
// through the reader, with its own progress window for the size scan, and the container
// with every continuation volume deleted or wiped after a success.
#pragma once

#include <cstdint>
#include <string>

namespace zk::decrypt {

// Argument results of the single-container job (the reader's results pass through).
inline constexpr int32_t kDecodePathTooLong = -4;  // more than 255 characters
inline constexpr int32_t kDecodeNoPassword = -6;
inline constexpr int32_t kDecodeNoOutputFolder = -8;
inline constexpr int32_t kDecodeNoWindow = -12;  // window not opened, or cancelled while scanning
inline constexpr int32_t kDecodeNoContainer = -16;
inline constexpr std::size_t kDecodeMaxPathChars = 255;

// The arguments of Decode, in its order (the reserved one left out).
struct DecodeRequest {
  std::u16string container;
  std::u16string* output_folder = nullptr;  // in: the folder text (may be empty); out: restored path
  const char* password = nullptr;
  int32_t delete_mode = 0;     // 0 keep, 1 delete, 2 wipe
  int32_t overwrite_mode = 0;  // 0..3 as the reader takes it
  int32_t progress = 0;
};

// Runs the job: 0 or a negative code.
int32_t RunDecode(const DecodeRequest& request);

}  // namespace zk::decrypt
