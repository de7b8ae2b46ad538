#include "selfextract/stub_copy.h"

#include <vector>

#include "platform/file.h"
#include "platform/file_mode.h"
#include "platform/pe_resources.h"
#include "platform/random.h"
#include "platform/strings.h"
#include "selfextract/sfx_format.h"

namespace zk::sfx {

namespace pf = zk::platform;

namespace {

bool ReadFileAt(void* context, uint64_t offset, void* out, std::size_t size) {
  auto* file = static_cast<pf::File*>(context);
  if (!file->Seek(static_cast<int64_t>(offset))) return false;
  return file->ReadExact(out, size).ok();
}

// Copies `from` into the new private file `to`. False (and no file left) on failure.
bool CopyPrivate(std::u16string_view from, std::u16string_view to) {
  auto in = pf::File::Open(from, pf::OpenMode::kRead);
  if (!in) return false;
  auto out = pf::CreatePrivateFile(to);
  if (!out) return false;
  std::vector<uint8_t> buffer(kStubPiece);
  for (;;) {
    auto got = in->Read(buffer.data(), buffer.size());
    if (!got || (*got > 0 && !out->Write(buffer.data(), *got))) {
      (void)out->Close();
      (void)pf::DeleteFile(to);
      return false;
    }
    if (*got == 0) break;
  }
  if (!out->Close()) {
    (void)pf::DeleteFile(to);
    return false;
  }
  return true;
}

std::u16string RandomCopyName(std::u16string_view temp) {
  uint8_t bytes[8] = {};
  (void)pf::OsRandom(bytes, sizeof bytes);
  std::u16string name = u"KVHeadJ-";
  for (uint8_t b : bytes) {
    name.push_back(u"0123456789abcdef"[b >> 4]);
    name.push_back(u"0123456789abcdef"[b & 15]);
  }
  name += kProgramExtension;
  return pf::JoinPath(temp, name);
}

}  // namespace

void StubCopy::Release() {
  if (remove_after) (void)pf::DeleteFile(stub_path);
  remove_after = false;
}

StubCopy::~StubCopy() { Release(); }

namespace {

// Writes the first text, the second text and the icon through store(type, id, data), each
// step checked as the data model wants, stopping at the first failure; 0 or its code.
template <class Store>
int32_t WriteSteps(Store&& store, std::u16string_view icon, std::u16string_view second_text,
                   std::u16string_view first_text) {
  if (!first_text.empty()) {
    if (first_text.size() > kStringSlotChars) return kFirstTextFailed;
    auto block = EncodeStringBlock(kFirstTextId % 16, first_text);
    if (!store(kTypeString, kFirstTextBlock, block)) return kFirstTextFailed;
  }
  if (!second_text.empty()) {
    if (second_text.size() > kStringSlotChars) return kSecondTextFailed;
    auto block = EncodeStringBlock(kSecondTextId % 16, second_text);
    if (!store(kTypeString, kSecondTextBlock, block)) return kSecondTextFailed;
  }
  if (!icon.empty()) {
    if (icon.size() < 3 || icon.substr(icon.size() - 3) != u"ico") return kIconUnreadable;
    auto in = pf::File::Open(icon, pf::OpenMode::kRead);
    if (!in) return kIconUnreadable;
    auto size = in->Size();
    if (!size || *size > (64u << 20)) return kIconUnreadable;
    std::vector<uint8_t> bytes(static_cast<std::size_t>(*size));
    if (!in->ReadExact(bytes.data(), bytes.size())) return kIconUnreadable;
    IconError why = IconError::kNone;
    auto image = SelectIconImage(bytes, &why);
    if (!image) return why == IconError::kNoSuchImage ? kNoIconImage : kIconUnreadable;
    if (!store(kTypeIcon, kIconId, std::span<const uint8_t>(*image))) return kIconUpdateFailed;
  }
  return kBuilt;
}

// Whether the file at path is a Windows program ("MZ" first): its texts and icon are then
// resources of the program itself, written with the platform's resource update.
bool IsWindowsProgram(std::u16string_view path) {
  auto file = pf::File::Open(path, pf::OpenMode::kRead);
  uint8_t magic[2] = {};
  return file && file->ReadExact(magic, sizeof magic).ok() && magic[0] == 'M' && magic[1] == 'Z';
}

}  // namespace

int32_t PersonaliseStubFile(std::u16string_view path, std::u16string_view icon,
                            std::u16string_view second_text, std::u16string_view first_text) {
  if (IsWindowsProgram(path)) {
    // One update per step, so that a later failure keeps what was already in place.
    auto store = [&](uint16_t type, uint32_t id, std::span<const uint8_t> data) {
      return pf::UpdatePeResource(path, type, static_cast<uint16_t>(id), kResourceLanguage, data).ok();
    };
    return WriteSteps(store, icon, second_text, first_text);
  }

  // The resource area is loaded once; after each step that succeeds it is written back, so a
  // later failure keeps what was already in place.
  auto file = pf::File::Open(path, pf::OpenMode::kReadWrite);
  std::optional<SectionPlace> place;
  std::vector<uint8_t> area;
  if (file) {
    auto size = file->Size();
    if (size) place = FindResourceSection(*size, &ReadFileAt, &*file);
    if (place && place->size <= (1u << 20)) {
      area.resize(static_cast<std::size_t>(place->size));
      if (!ReadFileAt(&*file, place->offset, area.data(), area.size())) area.clear();
    }
  }
  auto store = [&](uint16_t type, uint32_t id, std::span<const uint8_t> data) {
    if (area.empty() || !WriteResource(area, type, id, data)) return false;
    return file->Seek(static_cast<int64_t>(place->offset)).ok() && file->Write(area.data(), area.size()).ok();
  };
  if (int32_t code = WriteSteps(store, icon, second_text, first_text); code != kBuilt) return code;
  // Each step's data went out with its own write; a failing close means the last of them
  // may not have reached the file.
  if (file && !file->Close())
    return !icon.empty() ? kIconUpdateFailed : !second_text.empty() ? kSecondTextFailed : kFirstTextFailed;
  return kBuilt;
}

StubCopy PersonaliseStub(const BuilderFolders& folders, std::u16string_view icon,
                         std::u16string_view second_text, std::u16string_view first_text) {
  StubCopy copy;
  const std::u16string original = pf::JoinPath(folders.library, kStubFile);
  copy.stub_path = original;
  copy.code = kFirstTextFailed;
  if (folders.temp.empty() || !pf::IsDirectory(folders.temp)) return copy;

  std::u16string target = pf::JoinPath(folders.temp, kStubCopyFile);
  // The copy is made exclusively. A file already under the fixed name (a build running at the
  // same time, or a link someone planted) is left alone, never opened: this build takes a
  // private copy under a random name instead. Either copy is removed after the build.
  bool copied = CopyPrivate(original, target);
  if (!copied && pf::Exists(target) && pf::Exists(original)) {
    target = RandomCopyName(folders.temp);
    copied = CopyPrivate(original, target);
  }
  if (!copied) return copy;
  copy.remove_after = true;
  copy.stub_path = target;
  copy.code = PersonaliseStubFile(target, icon, second_text, first_text);
  return copy;
}

}  // namespace zk::sfx
