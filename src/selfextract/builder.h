// The self-decrypting program builders: they join a stub program, the companion file and a
// container into one program closed by the 528-byte trailer (selfextract/sfx_format.h). The
// first builder personalises a private copy of the stub with two texts and an icon; the
// second takes the stub and companion from the installation folder unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "progress/progress.h"

namespace zk::sfx {

// Results of the builders.
inline constexpr int32_t kBuilt = 0;
inline constexpr int32_t kFailed = -1;
inline constexpr int32_t kProgramExists = -15;    // overwrite mode below 1
inline constexpr int32_t kReplaceDeclined = -17;  // the user did not confirm replacing
inline constexpr int32_t kRenamedOffset = 130;    // added when the program took the container's name
inline constexpr int32_t kInstallDeclined = 1;    // BuildSelfDecryptingExeFromInstall: not replaced
// Where personalisation stopped (the program is built all the same).
inline constexpr int32_t kIconUnreadable = 3;    // not an ".ico" path, or the file cannot be read
inline constexpr int32_t kSecondTextFailed = 4;  // longer than 250 characters, or not written
inline constexpr int32_t kFirstTextFailed = 5;   // longer than 250, not written, or no temp folder
inline constexpr int32_t kNoIconImage = 6;       // no 32 x 32, 16-colour image in the icon file
inline constexpr int32_t kIconUpdateFailed = 7;  // the image could not be written

// The files the builders use.
inline constexpr std::u16string_view kStubFile = u"KVHeadJ.dat";
inline constexpr std::u16string_view kStubCopyFile = u"KVHeadJ.exe";
inline constexpr std::u16string_view kInstallStubFile = u"ZarkSelf.dat";
inline constexpr std::u16string_view kCompanionFile = u"ZarkProc.dat";
inline constexpr std::u16string_view kProgramExtension = u".exe";
// An installed library keeps the stub files in this folder beside itself.
inline constexpr std::u16string_view kStubSubfolder = u"zark";
// Copy sizes: the stub and companion in pieces of 16384 bytes, the container in 40960.
inline constexpr std::size_t kStubPiece = 16384;
inline constexpr std::size_t kContainerPiece = 40960;

// The folders the first builder works with: where "KVHeadJ.dat" and "ZarkProc.dat" lie and
// the temporary-files folder for the personalised copy (empty: there is none).
struct BuilderFolders {
  std::u16string library;
  std::u16string temp;
};
// Where the stub files of the library lie: the library's own folder when they are there (a
// build tree), else its subfolder "zark" (an installation).
std::u16string StubFolder();
// StubFolder() and the engine's temporary-files folder.
BuilderFolders DefaultBuilderFolders();

// Why the last build on this thread failed or kept an existing program ("the stub program
// /x/ZarkSelf.dat is missing", "cannot read the container /y/a.zf4: read: Input/output
// error", "the disk is full (writing /y/a.exe)"); empty after a build that succeeded.
const std::u16string& LastBuildError();

// The program path of a container: its path up to the last full stop of its file name (the
// whole path when the name has none) followed by ".exe".
std::u16string ProgramPathFor(std::u16string_view container);

// Builds the program of `container` from the personalised stub. The program is written under
// a working name beside its place and takes its name (replacing an older program) only when
// complete; a failure leaves nothing new under the program's name. overwrite_mode: below 1
// never replace an existing program, 1 replace it, above 1 ask. Texts of at most 250
// characters and an ".ico" path, each possibly empty. progress may be null. Returns 0 or 3..7
// (plus 130 when the program took the container's own name), or -1, -15, -17.
int32_t BuildSelfDecryptingExe(std::u16string_view container, std::u16string_view icon,
                               progress::ProgressDialog* progress, int32_t overwrite_mode,
                               std::u16string_view second_text, std::u16string_view first_text);
// The same with explicit folders.
int32_t BuildSelfDecryptingExeIn(const BuilderFolders& folders, std::u16string_view container,
                                 std::u16string_view icon, progress::ProgressDialog* progress,
                                 int32_t overwrite_mode, std::u16string_view second_text,
                                 std::u16string_view first_text);

// The installation folder: the value "Path" of the product's key, read through the service.
// Nothing when the service does not answer with it.
std::optional<std::u16string> InstallationFolder();

// Builds the program of `container` from "ZarkSelf.dat" and "ZarkProc.dat" of the
// installation folder, or of StubFolder() when no installation folder is stored. Returns 0
// (also when the container path has no full stop: nothing is built), 1 when the user did not
// confirm replacing an existing program, or -1 (LastBuildError() says why).
int32_t BuildSelfDecryptingExeFromInstall(std::u16string_view container, progress::ProgressDialog* progress);
// The same with the installation folder given (nothing: not available, -1).
int32_t BuildSelfDecryptingExeFromFolder(const std::optional<std::u16string>& install_folder,
                                         std::u16string_view container, progress::ProgressDialog* progress);

}  // namespace zk::sfx
