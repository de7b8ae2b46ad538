#include "selfextract/stub_copy.h"

#include <vector>

#include "platform/file.h"
#include "platform/file_mode.h"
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

int32_t PersonaliseStubFile(std::u16string_view path, std::u16string_view icon,
                            std::u16string_view second_text, std::u16string_view first_text) {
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
    if (!store(kTypeIcon, kIconId, *image)) return kIconUpdateFailed;
  }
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
