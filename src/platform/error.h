// Errors of the platform seam: an OS failure carries the errno value and the name of the
// operation that failed, and Result<T> carries either a value or such an error.
#pragma once

#include <cerrno>
#include <string>
#include <utility>
#include <variant>

namespace zk::platform {

// One failed OS call: the errno value and a static name of the operation ("open", "rename").
struct OsError {
  int code = 0;
  const char* operation = "";

  // True when the volume is full or the user's quota is used up (ENOSPC, EDQUOT): the
  // engines turn this into their "disk full" result.
#ifdef EDQUOT
  bool IsDiskFull() const { return code == ENOSPC || code == EDQUOT; }
#else
  // Windows has no quota errno; its platform layer reports a used-up quota as ENOSPC.
  bool IsDiskFull() const { return code == ENOSPC; }
#endif
  // True when the path (or a folder on the way to it) does not exist.
  bool IsNotFound() const { return code == ENOENT || code == ENOTDIR; }
  // True when something already exists where a new file or folder was to be made.
  bool IsAlreadyExists() const { return code == EEXIST; }
  // "operation: strerror text", for messages and test output.
  std::string Message() const;
};

// The value of a call that can fail, or its error. Check ok() (or the bool conversion)
// before using the value.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(OsError error) : v_(std::in_place_index<1>, error) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  // The error; an empty one (code 0) when the call succeeded.
  OsError error() const { return ok() ? OsError{} : std::get<1>(v_); }

 private:
  std::variant<T, OsError> v_;
};

// The outcome of a call that returns nothing but can fail.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(OsError error) : error_(error) {}

  bool ok() const { return error_.code == 0; }
  explicit operator bool() const { return ok(); }
  OsError error() const { return error_; }

 private:
  OsError error_{};
};

using Status = Result<void>;

// The error of the OS call that just failed (errno now), named op.
inline OsError LastError(const char* op) { return OsError{errno != 0 ? errno : EIO, op}; }

}  // namespace zk::platform
