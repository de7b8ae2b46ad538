#include "selfextract/builder.h"

#include <cerrno>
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

constexpr const auto& kBuildCaption = progress::kBuildingPersonalisedCaption;
constexpr const auto& kInstallBuildCaption = progress::kBuildingProgramCaption;

std::u16string FileNameOf(std::u16string_view path) { return std::u16string(pf::AfterLastSeparator(path)); }

thread_local std::u16string t_last_error;

std::u16string Wide(const std::string& utf8) {
  auto wide = pf::Utf8ToUtf16(utf8);
  return wide ? std::move(*wide) : std::u16string(u"?");
}

// What a failed step was doing, for the cause: reading one of the parts, or writing the
// program.
enum class Step { kRead, kWrite };

// Records why the build failed and returns kFailed: "the stub program P is missing", "cannot
// read the container P: <OS reason>", "cannot write the program P: ...", or that the disk is
// full. `what` names the file ("the stub program").
int32_t Fail(Step step, std::u16string_view what, std::u16string_view path, const pf::OsError& error) {
  const std::u16string named = std::u16string(what) + u" " + std::u16string(path);
  if (error.IsDiskFull())
    t_last_error = u"the disk is full (writing " + std::u16string(path) + u")";
  else if (step == Step::kRead && error.IsNotFound())
    t_last_error = named + u" is missing";
  else
    t_last_error =
        (step == Step::kRead ? u"cannot read " : u"cannot write ") + named + u": " + Wide(error.Message());
  return kFailed;
}

int32_t Fail(std::u16string_view text) {
  t_last_error = text;
  return kFailed;
}

// Copies the whole file at `from` to the end of `out` (written under `out_path`) in pieces of
// `buffer`'s size; polls for a cancel after each piece when `poll` is set. On failure records
// the cause and returns false.
bool AppendFile(pf::File& out, std::u16string_view out_path, std::u16string_view what,
                std::u16string_view from, std::vector<uint8_t>& buffer, ProgressDialog* poll,
                uint64_t* copied, uint64_t limit) {
  auto in = pf::File::Open(from, pf::OpenMode::kRead);
  if (!in) return Fail(Step::kRead, what, from, in.error()), false;
  uint64_t total = 0;
  for (;;) {
    auto got = in->Read(buffer.data(), buffer.size());
    if (!got) return Fail(Step::kRead, what, from, got.error()), false;
    if (*got == 0) break;
    if (auto wrote = out.Write(buffer.data(), *got); !wrote)
      return Fail(Step::kWrite, u"the program", out_path, wrote.error()), false;
    total += *got;
    if (total > limit)
      return Fail(std::u16string(from) + u" is larger than a program can hold (4 GiB)"), false;
    if (poll && progress::IsCancelled(poll)) return Fail(u"cancelled"), false;
  }
  *copied = total;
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

// A name beside `path` for the program while it is written: ".<name>.<random>.part", or
// ".zark-<random>.part" when the program's own name is to be left out (too long to extend).
std::u16string WorkingNameBeside(std::u16string_view path, bool with_name) {
  uint8_t bytes[6] = {};
  (void)pf::OsRandom(bytes, sizeof bytes);
  std::u16string name = u".";
  name += with_name ? pf::AfterLastSeparator(path) : u"zark-";
  if (with_name) name += u'.';
  for (uint8_t b : bytes) {
    name.push_back(u"0123456789abcdef"[b >> 4]);
    name.push_back(u"0123456789abcdef"[b & 15]);
  }
  name += u".part";
  return pf::JoinPath(pf::UpToLastSeparator(path), name);
}

// Joins stub, companion, container and trailer into a new file under a working name beside
// `program`, and renames it to `program` (replacing what is there) only when all of it was
// written. Any failure or a cancel removes the working file and leaves `program` as it was.
int32_t JoinProgram(std::u16string_view program, std::u16string_view stub, std::u16string_view companion,
                    std::u16string_view container, bool record_companion, ProgressDialog* progress) {
  std::u16string working = WorkingNameBeside(program, true);
  auto out = pf::File::Open(working, pf::OpenMode::kWriteCreateNew);
  if (!out && out.error().code == ENAMETOOLONG) {
    working = WorkingNameBeside(program, false);
    out = pf::File::Open(working, pf::OpenMode::kWriteCreateNew);
  }
  if (!out) return Fail(Step::kWrite, u"the program", program, out.error());
  auto discard = [&] {
    (void)out->Close();
    (void)pf::DeleteFile(working);
    return kFailed;
  };
  std::vector<uint8_t> buffer;
  try {
    buffer.resize(kContainerPiece);
  } catch (const std::bad_alloc&) {
    Fail(u"out of memory");
    return discard();
  }
  std::vector<uint8_t> piece(buffer.begin(), buffer.begin() + kStubPiece);
  uint64_t stub_length = 0, companion_length = 0, length = 0;
  if (!AppendFile(*out, program, u"the stub program", stub, piece, progress, &stub_length, UINT64_MAX) ||
      !AppendFile(*out, program, u"the companion file", companion, piece, nullptr, &companion_length,
                  UINT32_MAX) ||
      !AppendFile(*out, program, u"the container", container, buffer, progress, &length, UINT32_MAX))
    return discard();
  ProgramTrailer trailer;
  trailer.container_length = static_cast<uint32_t>(length);
  trailer.companion_length = record_companion ? static_cast<uint32_t>(companion_length) : 0;
  trailer.container_path = TrailerPath(container);
  auto bytes = EncodeProgramTrailer(trailer);
  if (auto wrote = out->Write(bytes.data(), bytes.size()); !wrote) {
    Fail(Step::kWrite, u"the program", program, wrote.error());
    return discard();
  }
  if (auto closed = out->Close(); !closed) {
    Fail(Step::kWrite, u"the program", program, closed.error());
    return discard();
  }
  (void)pf::MakeExecutable(working);
  if (auto moved = pf::MoveFile(working, program, pf::MoveMode::kReplace); !moved) {
    Fail(Step::kWrite, u"the program", program, moved.error());
    (void)pf::DeleteFile(working);
    return kFailed;
  }
  return kBuilt;
}

}  // namespace

BuilderFolders DefaultBuilderFolders() {
  BuilderFolders f;
  f.library = StubFolder();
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
  t_last_error.clear();
  try {
    if (progress) {
      progress::SetProgressTitle(progress, kBuildCaption);
      progress::SetProgressText(progress, FileNameOf(container));
    }
    const std::u16string program = ProgramPathFor(container);
    // A container named ".exe" is replaced by its own program once the program is complete.
    const bool rename = pf::SamePathText(program, container);

    if (!rename && format::ExistFile(program)) {
      if (overwrite_mode < 1) {
        t_last_error = u"the program " + program + u" exists and is kept";
        return kProgramExists;
      }
      if (overwrite_mode > 1) {
        progress::OverwriteYesNoDialog ask;
        ask.message = program;
        if (ask.DoModal() != progress::kIdOk) {
          t_last_error = u"the program " + program + u" was kept";
          return kReplaceDeclined;
        }
      }
      // The old program is replaced only by a complete new one.
    }

    StubCopy copy = PersonaliseStub(folders, icon, second_text, first_text);
    int32_t result = JoinProgram(program, copy.stub_path, pf::JoinPath(folders.library, kCompanionFile),
                                 container, false, progress);
    copy.Release();
    if (result != kBuilt) return result;
    return rename ? copy.code + kRenamedOffset : copy.code;
  } catch (const std::bad_alloc&) {
    return Fail(u"out of memory");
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

std::u16string StubFolder() {
  const std::u16string& library = pf::ModuleDirectory();
  if (pf::Exists(pf::JoinPath(library, kStubFile)) || pf::Exists(pf::JoinPath(library, kInstallStubFile)))
    return library;
  const std::u16string beside = pf::JoinPath(library, kStubSubfolder);
  return pf::IsDirectory(beside) ? beside + pf::kPathSeparator : library;
}

const std::u16string& LastBuildError() { return t_last_error; }

int32_t BuildSelfDecryptingExeFromInstall(std::u16string_view container, ProgressDialog* progress) {
  try {
    // Without a stored installation folder the stub files that came with the library serve.
    std::optional<std::u16string> folder = InstallationFolder();
    if (!folder || folder->empty()) folder = StubFolder();
    return BuildSelfDecryptingExeFromFolder(folder, container, progress);
  } catch (const std::bad_alloc&) {
    return Fail(u"out of memory");
  }
}

int32_t BuildSelfDecryptingExeFromFolder(const std::optional<std::u16string>& install_folder,
                                         std::u16string_view container, ProgressDialog* progress) {
  t_last_error.clear();
  try {
    if (!install_folder || install_folder->empty()) return Fail(u"no installation folder is known");
    if (progress) {
      progress::SetProgressTitle(progress, kInstallBuildCaption);
      progress::SetProgressText(progress, FileNameOf(container));
    }
    if (pf::LastFullStop(container) == std::u16string_view::npos) return kBuilt;
    const std::u16string program = ProgramPathFor(container);
    // A container that is itself named ".exe" would be replaced by its own program before
    // it was read; such a build is refused and the container kept.
    if (pf::SamePathText(program, container))
      return Fail(u"the container " + std::u16string(container) + u" already has the program's name");
    if (format::ExistFile(program)) {
      progress::OverwriteYesNoDialog ask;
      ask.message = program;
      if (ask.DoModal() != progress::kIdOk) {
        progress::ShowMessageBox(progress::kEncryptionCancelled, progress::kProductCaption, ZK_MB_ICONWARNING,
                                 ZK_MB_OK);
        t_last_error = u"the program " + program + u" was kept";
        return kInstallDeclined;
      }
      // The old program is replaced only by a complete new one.
    }
    return JoinProgram(program, pf::JoinPath(*install_folder, kInstallStubFile),
                       pf::JoinPath(*install_folder, kCompanionFile), container, true, progress);
  } catch (const std::bad_alloc&) {
    return Fail(u"out of memory");
  }
}

}  // namespace zk::sfx
