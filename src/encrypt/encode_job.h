// The single-item encryption job behind the Encode export: one file or folder into one
// container under a name and folder of the caller's choosing, optionally turned into a
// self-decrypting program, and the source deleted or wiped at once.
#pragma once

#include <cstdint>
#include <string>

namespace zk::encrypt {

// Argument results of the single-item job (the writers' results pass through as well).
inline constexpr int32_t kEncodeDeclined = 1;      // the user refused to overwrite the output
inline constexpr int32_t kEncodePathTooLong = -4;  // source path of 256 characters or more
inline constexpr int32_t kEncodeNoPassword = -6;
inline constexpr int32_t kEncodeBadAttempts = -7;  // not 0 and not 3..10
inline constexpr int32_t kEncodeNoOutputFolder = -8;
inline constexpr int32_t kEncodeNoWindow = -12;      // window not opened, or cancelled while measuring
inline constexpr int32_t kEncodeOutputExists = -15;  // overwrite mode 0
inline constexpr int32_t kEncodeNoSource = -16;
inline constexpr int32_t kEncodeFolderInTheWay = -18;  // a folder has the output's name
inline constexpr std::size_t kEncodeMaxSourceChars = 255;

// The arguments of Encode, in its order.
struct EncodeRequest {
  std::u16string source;
  const char* password = nullptr;
  std::u16string second_text;
  int32_t self_decrypting = 0;
  int32_t delete_mode = 0;     // 0 keep, 1 delete, 2 wipe
  int32_t overwrite_mode = 0;  // 0 refuse, 1 replace, 2 ask
  int32_t layout = 0;
  int32_t attempts = 0;
  std::u16string output_folder;
  std::u16string output_name;
  std::u16string first_text;
  int32_t progress = 0;
  std::u16string icon;
};

// The output name Encode makes for a source name when the caller gives none: stem + "_" +
// extension + ".zf4", stem + ".zf4" without an extension, name + ".zf4" with an empty stem.
std::u16string DefaultOutputName(std::u16string_view source_name);

// Runs the job. Returns 0, 1, 3..7 (a self-decrypting program built with its personalisation
// stopped) or a negative code.
int32_t RunEncode(const EncodeRequest& request);

}  // namespace zk::encrypt
