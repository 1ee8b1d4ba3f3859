// The result of an operation of our own that can fail: success, or one line saying why and,
// for a failure inside a text input, the line it is about. (Operations the player's design
// names keep their int results, 1 for success and 0 for failure.)
#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace vaq {

class [[nodiscard]] Status {
 public:
  Status() = default;  // success
  static Status Failure(std::string why, size_t line = 0) { return Status(std::move(why), line); }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  // Why not, in one line; empty on success.
  const std::string& error() const { return error_; }
  // The 1-based line of the input that the failure is about; 0 for the whole input.
  size_t line() const { return line_; }

 private:
  Status(std::string why, size_t line) : failed_(true), error_(std::move(why)), line_(line) {}

  bool failed_ = false;
  std::string error_;
  size_t line_ = 0;
};

}  // namespace vaq
