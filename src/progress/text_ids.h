// The engine's texts by their stable identifiers (ZK_TEXT_* of the public header): every
// caption, message and fixed line the engine shows is in one table here, so that a text on
// its way to a host can be handed over with its identifier and the value put into it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zark/zark.h"

namespace zk::progress {

// Where a text appears; a text is only taken for one of the table's texts of that kind, so a
// file named like a message stays a file name.
enum class TextKind { kCaption, kMessage, kFileLine, kTimeLeft };

// One text with its identifier; ZK_TEXT_NONE when it is none of the engine's (a path, a
// host's own caption). Holds its own copies; View() is valid while the object lives.
struct IdentifiedText {
  int32_t id = ZK_TEXT_NONE;
  std::u16string exact;
  std::u16string arg;  // the %s part, when the text has one
  bool has_arg = false;
  int32_t number = 0;  // the %d part, when the text has one

  ZkText View() const { return ZkText{id, exact.c_str(), has_arg ? arg.c_str() : nullptr, number}; }
};

// Finds `text` among the table's texts of `kind`: exactly, or as a format whose %s or %d
// part is filled in.
IdentifiedText IdentifyText(std::u16string_view text, TextKind kind);

// The format of a text by its identifier (Japanese, as shown), or empty for an unknown one.
std::u16string_view TextFormat(int32_t id);

}  // namespace zk::progress
