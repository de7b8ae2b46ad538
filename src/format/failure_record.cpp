/*
 * Keeps one failure record per thread, which stays as first noted until it is cleared.
 */
#include "format/failure_record.h"

namespace zk::format {

FailureRecord& LastFailure() {
  thread_local FailureRecord record;
  return record;
}

void ClearFailure() { LastFailure() = FailureRecord{}; }

void NoteFailure(FailureKind kind, std::u16string_view path, std::u16string_view entry,
                 std::string_view detail) {
  FailureRecord& r = LastFailure();
  // A note of kind kNone leaves the record open for the next one.
  if (r.kind != FailureKind::kNone) return;
  r.kind = kind;
  r.path = std::u16string(path);
  r.entry = std::u16string(entry);
  r.detail = std::string(detail);
}

}  // namespace zk::format
