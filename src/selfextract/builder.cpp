#include "selfextract/builder.h"

#include <cstring>
#include <new>
#include <vector>

#include "format/path_helpers.h"
#include "platform/file.h"
#include "platform/file_mode.h"
#include "platform/module.h"
#include "platform/random.h"
#include "platform/strings.h"
#include "progress/dialogs.h"
#include "progress/texts.h"
#include "selfextract/sfx_format.h"
#include "selfextract/stub_copy.h"
#include "service/list_store.h"
#include "service/service_client.h"

namespace zk::sfx {

namespace pf = zk::platform;
using progress::ProgressDialog;

namespace {

constexpr char16_t kBuildCaption[] = u" 自己復号ファイル作成中...";
constexpr char16_t kInstallBuildCaption[] = u"自己復号ファイル作成中...";

std::u16string FileNameOf(std::u16string_view path) { return std::u16string(pf::AfterLastSeparator(path)); }

// Copies the whole file at `from` to the end of `out` in pieces of `piece` bytes; polls for
// a cancel after each piece when `poll` is set. Returns false on a read or write failure or
// a cancel (*cancelled tells which).
bool AppendFile(pf::File& out, std::u16string_view from, std::vector<uint8_t>& buffer, ProgressDialog* poll,
                bool* cancelled, uint64_t* copied = nullptr) {
  auto in = pf::File::Open(from, pf::OpenMode::kRead);
  if (!in) return false;
  uint64_t total = 0;
  for (;;) {
    auto got = in->Read(buffer.data(), buffer.size());
    if (!got) return false;
    if (*got == 0) break;
    if (!out.Write(buffer.data(), *got)) return false;
    total += *got;
    if (poll && progress::IsCancelled(poll)) {
      *cancelled = true;
      return false;
    }
  }
  if (copied) *copied = total;
  return true;
}

// The trailer's path: the container's path as given, or only its file name when the whole
// path is longer than the field holds.
std::u16string TrailerPath(std::u16string_view container) {
  if (container.size() <= kTrailerMaxPathChars) return std::u16string(container);
  std::u16string name = FileNameOf(container);
  if (name.size() > kTrailerMaxPathChars) name.resize(kTrailerMaxPathChars);
  return name;
}

// Joins stub and companion into a new program file, then appends the container and the
// trailer. Any failure after the program file was made removes it, except that the joined
// file stays when the container cannot be opened (the caller sees -1 either way).
int32_t JoinProgram(std::u16string_view program, std::u16string_view stub, std::u16string_view companion,
                    std::u16string_view container, bool record_companion, ProgressDialog* progress) {
  auto size = pf::GetFileSize(container);
  if (size && *size > UINT32_MAX) return kFailed;  // the trailer cannot describe it
  (void)pf::DeleteFile(program);
  auto out = pf::File::Open(program, pf::OpenMode::kWriteCreateNew);
  if (!out) return kFailed;
  auto discard = [&] {
    (void)out->Close();
    (void)pf::DeleteFile(program);
    return kFailed;
  };
  std::vector<uint8_t> buffer;
  try {
    buffer.resize(kContainerPiece);
  } catch (const std::bad_alloc&) {
    return discard();
  }
  bool cancelled = false;
  std::vector<uint8_t> piece(buffer.begin(), buffer.begin() + kStubPiece);
  uint64_t companion_length = 0;
  if (!AppendFile(*out, stub, piece, progress, &cancelled)) return discard();
  if (!AppendFile(*out, companion, piece, nullptr, &cancelled, &companion_length)) return discard();

  auto in = pf::File::Open(container, pf::OpenMode::kRead);
  if (!in) return kFailed;  // the joined stub and companion stay under the program path
  uint64_t length = 0;
  for (;;) {
    auto got = in->Read(buffer.data(), buffer.size());
    if (!got) return discard();
    if (*got == 0) break;
    if (!out->Write(buffer.data(), *got)) return discard();
    length += *got;
    if (length > UINT32_MAX) return discard();
    if (progress && progress::IsCancelled(progress)) return discard();
  }
  if (companion_length > UINT32_MAX) return discard();
  ProgramTrailer trailer;
  trailer.container_length = static_cast<uint32_t>(length);
  trailer.companion_length = record_companion ? static_cast<uint32_t>(companion_length) : 0;
  trailer.container_path = TrailerPath(container);
  auto bytes = EncodeProgramTrailer(trailer);
  if (!out->Write(bytes.data(), bytes.size()) || !out->Close()) return discard();
  (void)pf::MakeExecutable(program);
  return kBuilt;
}

}  // namespace

BuilderFolders DefaultBuilderFolders() {
  BuilderFolders f;
  f.library = pf::ModuleDirectory();
  f.temp = pf::TempFolder();
  return f;
}

std::u16string ProgramPathFor(std::u16string_view container) {
  const std::size_t stop = pf::LastFullStop(container);
  std::u16string program(stop == std::u16string_view::npos ? container : container.substr(0, stop));
  program += kProgramExtension;
  return program;
}

int32_t BuildSelfDecryptingExe(std::u16string_view container, std::u16string_view icon,
                               ProgressDialog* progress, int32_t overwrite_mode,
                               std::u16string_view second_text, std::u16string_view first_text) {
  return BuildSelfDecryptingExeIn(DefaultBuilderFolders(), container, icon, progress, overwrite_mode,
                                  second_text, first_text);
}

int32_t BuildSelfDecryptingExeIn(const BuilderFolders& folders, std::u16string_view container,
                                 std::u16string_view icon, ProgressDialog* progress, int32_t overwrite_mode,
                                 std::u16string_view second_text, std::u16string_view first_text) {
  try {
    if (progress) {
      progress::SetProgressTitle(progress, kBuildCaption);
      progress::SetProgressText(progress, FileNameOf(container));
    }
    std::u16string program = ProgramPathFor(container);
    const bool rename = pf::SamePathText(program, container);
    if (rename) program = std::u16string(container.substr(0, container.size() - 4)) + u"~1.exe";

    if (format::ExistFile(program)) {
      if (overwrite_mode < 1) return kProgramExists;
      if (overwrite_mode > 1) {
        progress::OverwriteYesNoDialog ask;
        ask.message = program;
        if (ask.DoModal() != progress::kIdOk) return kReplaceDeclined;
        (void)pf::DeleteFile(program);
      }
    }

    StubCopy copy = PersonaliseStub(folders, icon, second_text, first_text);
    int32_t result = JoinProgram(program, copy.stub_path, pf::JoinPath(folders.library, kCompanionFile),
                                 container, false, progress);
    copy.Release();
    if (result != kBuilt) return result;
    if (rename) {
      if (!pf::MoveFile(program, container, pf::MoveMode::kReplace)) {
        (void)pf::DeleteFile(program);
        return kFailed;
      }
      return copy.code + kRenamedOffset;
    }
    return copy.code;
  } catch (const std::bad_alloc&) {
    return kFailed;
  }
}

std::optional<std::u16string> InstallationFolder() {
  uint8_t buffer[520] = {};
  uint32_t length = 0;
  if (service::ServiceGetValue(service::kHiveLocalMachine, service::kProductKeyU16, u"Path", buffer,
                               sizeof buffer, &length) != service::kStatusOk)
    return std::nullopt;
  std::u16string folder;
  for (uint32_t i = 0; i + 1 < length && i + 1 < sizeof buffer; i += 2) {
    char16_t c = static_cast<char16_t>(buffer[i] | buffer[i + 1] << 8);
    if (c == 0) break;
    folder.push_back(c);
  }
  return folder;
}

int32_t BuildSelfDecryptingExeFromInstall(std::u16string_view container, ProgressDialog* progress) {
  try {
    return BuildSelfDecryptingExeFromFolder(InstallationFolder(), container, progress);
  } catch (const std::bad_alloc&) {
    return kFailed;
  }
}

int32_t BuildSelfDecryptingExeFromFolder(const std::optional<std::u16string>& install_folder,
                                         std::u16string_view container, ProgressDialog* progress) {
  try {
    if (!install_folder || install_folder->empty()) return kFailed;
    if (progress) {
      progress::SetProgressTitle(progress, kInstallBuildCaption);
      progress::SetProgressText(progress, FileNameOf(container));
    }
    if (pf::LastFullStop(container) == std::u16string_view::npos) return kBuilt;
    const std::u16string program = ProgramPathFor(container);
    // A container that is itself named ".exe" would be replaced by its own program before
    // it was read; such a build is refused and the container kept.
    if (pf::SamePathText(program, container)) return kFailed;
    if (format::ExistFile(program)) {
      progress::OverwriteYesNoDialog ask;
      ask.message = program;
      if (ask.DoModal() != progress::kIdOk) {
        progress::ShowMessageBox(progress::kEncryptionCancelled, progress::kProductCaption, ZK_MB_ICONWARNING,
                                 ZK_MB_OK);
        return kInstallDeclined;
      }
      (void)pf::DeleteFile(program);
    }
    return JoinProgram(program, pf::JoinPath(*install_folder, kInstallStubFile),
                       pf::JoinPath(*install_folder, kCompanionFile), container, true, progress);
  } catch (const std::bad_alloc&) {
    return kFailed;
  }
}

}  // namespace zk::sfx
