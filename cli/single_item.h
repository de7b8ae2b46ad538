// Helpers of the single-item commands (encode, decode, sfx): paths from the command line as
// the engine takes them, and the texts of their results.
#pragma once

#include <cstdint>
#include <string>

namespace zk::cli {

// A path argument as a full UTF-16 path (relative ones against the current folder, without
// a trailing separator). False with a message for text that is not UTF-8.
bool FullWidePath(const std::string& arg, std::u16string& out);
// Any UTF-8 argument as UTF-16; false with a message when it is not UTF-8.
bool WideText(const std::string& what, const std::string& arg, std::u16string& out);

// Whether anything (a link included) is at the full path, in the form FullWidePath makes.
bool PathPresent(const std::u16string& path);

// The words and the exit code for a result of Decode.
std::string DecodeMessage(int32_t rc);
int DecodeExit(int32_t rc);

// What a personalisation code 3..7 of a self-decrypting build means.
const char* PersonalisationNote(int32_t code);

}  // namespace zk::cli
