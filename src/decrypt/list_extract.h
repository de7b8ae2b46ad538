// Listing a container into the host's two trees, and extracting a selection of its entries.
#pragma once

#include <cstdint>
#include <string>

#include "zark/zark.h"

namespace zk::decrypt {

// The work of cfDecrypt_List_File: `path` receives the first volume's path; output_folder
// may be null. Returns 0, -1, -2, -3, -4 or -7.
int32_t ListOrExtract(std::u16string& path, const std::u16string* output_folder, ZkListContext& lc);

// Decodes an entry block that a listing handed to the host. False when the block is too
// small to be one.
bool DecodeEntryBlock(ZkGlobal block, ZkListedEntry* out);

}  // namespace zk::decrypt
