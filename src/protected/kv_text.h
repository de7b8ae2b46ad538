// Text protection: a short byte string encrypted with the protected-file cipher under the
// curve key of a password and written as printable text, 6 bits per symbol.
//
// Plain image: a zero check word, the data length (32-bit LE), the data, zero padding to a
// multiple of 16 bytes. The image is encrypted chained on the password digest the derivation
// leaves in ChainValue, then every 3 bytes become 4 symbols, least significant 6 bits first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zk::kv {

// The 64 symbols in the order of their values. Fixed: encoder and decoder share it.
inline constexpr char kTextAlphabet[65] = "AKCVotJuhj0L1G8MBsrgOTIXUSnzieHmcx-dE7apkZlFvQR52DWwbN6Yq43_P9yf";
static_assert(sizeof kTextAlphabet == 65);

// The text for `data` (without terminator): 4 * ceil(B / 3) symbols, B = the image size.
// Returns false when the password is null or the data too long for the length field.
bool EncryptText(const char* password, const uint8_t* data, std::size_t length, std::string& text);

// The data of a text made by EncryptText. False for a null password, a text shorter than one
// block, a wrong password (the check word is not zero) or a recorded length beyond the
// decrypted bytes. A terminator at the end of `text` is ignored.
bool DecryptText(const char* password, std::string_view text, std::vector<uint8_t>& data);

}  // namespace zk::kv
