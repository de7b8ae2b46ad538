/*
 * Turns a text on its way to a host back into its identifier and the value filled into it, and
 * gives the format that belongs to an identifier. Both lookups walk one constant table from the
 * top and stop at the first row that fits, so row order matters where rows share an identifier.
 * Recognition skips rows of another kind, then compares the text with the row's format and takes
 * out the part that stands for the placeholder.
 */
#include "progress/text_ids.h"

#include <array>

#include "progress/texts.h"

namespace zk::progress {
namespace {

struct Entry {
  int32_t id;
  TextKind kind;
  const char16_t* format;
};

// ZK_TEXT_BUILDING_PROGRAM has two rows, so both captions are recognised, but TextFormat returns
// the first, the one without the leading space.
constexpr std::array kTable{
    Entry{ZK_TEXT_PRODUCT_CAPTION, TextKind::kCaption, kProductCaption},
    Entry{ZK_TEXT_CANCEL_QUESTION, TextKind::kMessage, kCancelQuestion},
    Entry{ZK_TEXT_MINUTES_LEFT, TextKind::kTimeLeft, kMinutesLeft},
    Entry{ZK_TEXT_SECONDS_LEFT, TextKind::kTimeLeft, kSecondsLeft},
    Entry{ZK_TEXT_PREPARING_FILES, TextKind::kFileLine, kPreparingFiles},
    Entry{ZK_TEXT_ENCRYPTION_CANCELLED, TextKind::kMessage, kEncryptionCancelled},
    Entry{ZK_TEXT_DECRYPTION_CANCELLED, TextKind::kMessage, kDecryptionCancelled},
    Entry{ZK_TEXT_ENCRYPTING, TextKind::kCaption, kEncryptingCaption},
    Entry{ZK_TEXT_DECRYPTING, TextKind::kCaption, kDecryptingCaption},
    Entry{ZK_TEXT_BUILDING_PROGRAM, TextKind::kCaption, kBuildingProgramCaption},
    Entry{ZK_TEXT_BUILDING_PROGRAM, TextKind::kCaption, kBuildingPersonalisedCaption},
    Entry{ZK_TEXT_FINISHING, TextKind::kFileLine, kFinishingText},
    Entry{ZK_TEXT_ERROR_CAPTION, TextKind::kCaption, kErrorCaption},
    Entry{ZK_TEXT_NOT_FOUND, TextKind::kMessage, kNotFoundFormat},
    Entry{ZK_TEXT_CANNOT_READ, TextKind::kMessage, kCannotReadText},
    Entry{ZK_TEXT_DISGUISE_MISSING, TextKind::kMessage, kDisguiseMissingText},
    Entry{ZK_TEXT_UNREADABLE_ITEM, TextKind::kMessage, kUnreadableItemFormat},
    Entry{ZK_TEXT_NAME_TOO_LONG, TextKind::kMessage, kNameTooLongFormat},
    Entry{ZK_TEXT_DELETION_STOPPED, TextKind::kMessage, kDeletionStoppedText},
    Entry{ZK_TEXT_SPLIT_TOO_SMALL, TextKind::kMessage, kSplitTooSmallText},
    Entry{ZK_TEXT_WRITE_LINK, TextKind::kMessage, kWriteLinkFormat},
    Entry{ZK_TEXT_WRITE_NOT_FILE, TextKind::kMessage, kWriteNotFileFormat},
    Entry{ZK_TEXT_CANNOT_WRITE, TextKind::kMessage, kCannotWriteFormat},
    Entry{ZK_TEXT_CONTROL_NAME, TextKind::kMessage, kControlNameFormat},
};

// Nine digits at most keep the value within 999999999, which fits int32_t, so the sum in Match
// cannot overflow. An empty part or a sign is refused.
bool AllDigits(std::u16string_view s) {
  if (s.empty() || s.size() > 9) return false;
  for (char16_t c : s)
    if (c < u'0' || c > u'9') return false;
  return true;
}

// Matches `text` against `format`; fills the %s or %d part of `out`.
bool Match(std::u16string_view text, std::u16string_view format, IdentifiedText& out) {
  const auto at = format.find(u'%');
  if (at == std::u16string_view::npos || at + 1 >= format.size()) return text == format;
  const std::u16string_view head = format.substr(0, at), tail = format.substr(at + 2);
  // Without this check the unsigned subtractions below could wrap, and head and tail could claim
  // the same characters.
  if (text.size() < head.size() + tail.size()) return false;
  if (text.substr(0, head.size()) != head || text.substr(text.size() - tail.size()) != tail) return false;
  // For "残り 12 分" the head is "残り ", the tail " 分" and the middle "12", which becomes 1, then 1 *
  // 10 + 2 = 12.
  const std::u16string_view middle = text.substr(head.size(), text.size() - head.size() - tail.size());
  if (format[at + 1] == u'd') {
    if (!AllDigits(middle)) return false;
    int32_t n = 0;
    for (char16_t c : middle) n = n * 10 + (c - u'0');
    out.number = n;
    return true;
  }
  out.arg = std::u16string(middle);
  // Set even when the middle is empty, so View() hands over an empty string rather than null.
  out.has_arg = true;
  return true;
}

}  // namespace

IdentifiedText IdentifyText(std::u16string_view text, TextKind kind) {
  IdentifiedText out;
  out.exact = std::u16string(text);
  for (const Entry& e : kTable) {
    if (e.kind != kind) continue;
    IdentifiedText found;
    if (!Match(text, e.format, found)) continue;
    found.id = e.id;
    found.exact = out.exact;
    return found;
  }
  // No row fitted: the identifier stays ZK_TEXT_NONE, and the text itself is still in exact.
  return out;
}

std::u16string_view TextFormat(int32_t id) {
  for (const Entry& e : kTable)
    if (e.id == id) return e.format;
  return {};
}

}  // namespace zk::progress
