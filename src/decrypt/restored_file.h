// Restored files of the container reader, the stream reader and the extraction: each is
// written to a private temporary beside its destination and moved over it when complete, so
// a failed, cancelled or killed restore never leaves a partial file under the entry's name,
// and nothing in the destination is opened in a way that can block or follow a link.
#pragma once

#include <cstdint>
#include <string_view>

#include "format/container_format.h"
#include "platform/output_file.h"

namespace zk::decrypt {

// NoLinksOnTheWay for an entry's destination: false after the message that names dest.
bool NoLinksTowards(std::u16string_view base, std::u16string_view relative, std::u16string_view dest);

// Starts the file for dest. base is the destination folder the entry's folders lie below (a
// prefix of dest, with its separator), or empty when dest was named by the caller itself.
// Returns kOk, kDiskFull, or kFailed after the message that names dest and says why.
int32_t StartRestoredFile(std::u16string_view dest, std::u16string_view base, platform::OutputFile* out);
// Gives the file the record's times and attributes and moves it over its destination.
// kOk, kDiskFull, or kFailed after the message.
int32_t FinishRestoredFile(platform::OutputFile& out, const format::EntryRecord& record);
// An entry of size 0: the empty file with the record's times and attributes, in one go.
int32_t RestoreEmptyFile(std::u16string_view dest, std::u16string_view base,
                         const format::EntryRecord& record);

}  // namespace zk::decrypt
