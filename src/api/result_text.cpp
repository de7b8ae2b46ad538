// ZkResultText, and the checks that the public header's records, offsets and constants say
// what the engines use.
#include <cstddef>
#include <string_view>

#include "decrypt/container_reader.h"
#include "format/container_format.h"
#include "service/list_store.h"
#include "service/protocol.h"
#include "zark/zark.h"

namespace {

namespace format = zk::format;
namespace service = zk::service;

// Ties the public header to the engine's own values at compile time, and maps result codes to
// fixed English texts. The assertions add nothing to the running library: a record, offset or
// constant that drifts apart stops the build. ZkResultText returns string literals, so the host
// must not free or change them, and they stay valid as long as the library is loaded.
static_assert(sizeof(ZkEntryRecord) == format::kEntryRecordSize);
// The size check alone would miss two equally wide fields changing places, so offsets are pinned
// one by one: swapping size and payload keeps the total but breaks 0 and 8.
static_assert(offsetof(ZkEntryRecord, size) == 0);
static_assert(offsetof(ZkEntryRecord, payload) == 8);
static_assert(offsetof(ZkEntryRecord, attributes) == 16);
static_assert(offsetof(ZkEntryRecord, continues) == 20);
static_assert(offsetof(ZkEntryRecord, created) == 24);
static_assert(offsetof(ZkEntryRecord, accessed) == 32);
static_assert(offsetof(ZkEntryRecord, modified) == 40);
static_assert(offsetof(ZkEntryRecord, name_bytes) == 48);

// Compared with a plain number, not an engine constant, so a deliberate change to the struct must
// change 1036 as well.
static_assert(sizeof(ZkRestoreInfo) == 1036);
static_assert(ZK_RESTORE_IMAGE_PATH == zk::decrypt::kRestoreImagePath);
static_assert(ZK_RESTORE_IMAGE_PATH_CHARS == zk::decrypt::kRestoreImageChars);
static_assert(ZK_RESTORE_SPLIT_MIB == zk::decrypt::kRestoreSplitSize);
static_assert(ZK_RESTORE_SAVE_IMAGE == zk::decrypt::kRestoreExtractFlag);
// Pins the delete flag indirectly: the save flag equals kRestoreExtractFlag, so the delete flag
// must be 4 less than that.
static_assert(ZK_RESTORE_DELETE_IMAGE + 4 == ZK_RESTORE_SAVE_IMAGE);

static_assert(ZK_HIVE_LOCAL_MACHINE == service::kHiveLocalMachine);
// The view makes == compare length and characters; two bare literals would compare addresses.
static_assert(std::u16string_view(ZK_PRODUCT_KEY) == service::kProductKeyU16);
// The service exports return kStatus numbers unconverted, so these must match although the names
// differ, as with UNAVAILABLE and kStatusTransport.
static_assert(ZK_SERVICE_OK == service::kStatusOk && ZK_SERVICE_UNAVAILABLE == service::kStatusTransport &&
              ZK_SERVICE_NO_VALUE == service::kStatusNotFound &&
              ZK_SERVICE_ACCESS_DENIED == service::kStatusAccessDenied &&
              ZK_SERVICE_INVALID_ARGUMENT == service::kStatusInvalid &&
              ZK_SERVICE_MORE_DATA == service::kStatusMoreData &&
              ZK_SERVICE_STORE_FAILED == service::kStatusServerError);

}  // namespace

extern "C" {

ZK_API const char* ZK_CALL ZkResultText(int32_t result) {
  switch (result) {
    case ZK_OK:
      return "done";
    case ZK_ENCODE_DECLINED:
      return "an existing output was kept (overwrite declined)";
    // From here to ZK_SFX_ICON_NOT_WRITTEN the program does exist and lacks one part, so the texts
    // don't call it a failure.
    case ZK_SFX_ICON_UNREADABLE:
      return "program built without its icon (the icon file is unreadable)";
    case ZK_SFX_NO_SECOND_TEXT:
      return "program built without its second text";
    case ZK_SFX_NO_FIRST_TEXT:
      return "program built without its first text";
    case ZK_SFX_NO_IMAGE:
      return "program built without its icon (no 32 x 32, 16-colour image in the icon file)";
    case ZK_SFX_ICON_NOT_WRITTEN:
      return "program built without its icon (the icon could not be written)";
    case ZK_E_FAILED:
      return "failed: a file could not be read or written, a format or an argument is bad";
    case ZK_E_NOT_CONTAINER:
      return "not a container, or the disguise image is missing or unreadable";
    case ZK_E_CANCELLED:
      return "cancelled, or nothing to do";
    case ZK_E_WRONG_PASSWORD:
      return "wrong password, or a path too long";
    case ZK_E_NOTHING:
      return "nothing to encrypt or decrypt";
    case ZK_E_EMPTY_PASSWORD:
      return "empty password";
    case ZK_E_NO_ATTEMPTS:
      return "no attempts left, or a bad attempt count";
    case ZK_E_NO_OUTPUT_FOLDER:
      return "the output folder does not exist";
    case ZK_E_DECLINED:
      return "an overwrite was declined";
    case ZK_E_WINDOW:
      return "the progress window could not be opened, or cancelled while measuring";
    case ZK_E_OUTPUT_EXISTS:
      return "the output exists and is not replaced";
    case ZK_E_EMPTY_PATH:
      return "empty path";
    case ZK_E_PROGRAM_DECLINED:
      return "replacing the existing program was declined";
    case ZK_E_FOLDER_IN_THE_WAY:
      return "a folder has the output's name";
    case ZK_E_DISK_FULL:
      return "the disk is full";
    default:
      return "unknown result";
  }
}

}  // extern "C"
