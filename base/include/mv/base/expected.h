#pragma once
// A value or a message for the player / caller. Errors travel as text.
#include <string>
#include <utility>
#include <variant>

namespace mv {

struct Error {
  std::string message;
  // The other side could not be reached at all (no connection, as opposed
  // to an answer that was refused or wrong); carried along with the text.
  bool unreachable = false;
};

inline Error err(std::string message) { return Error{std::move(message)}; }

template <class T>
class Expected {
 public:
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Expected(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const std::string& error() const { return std::get<1>(v_).message; }
  const Error& failure() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class Expected<void> {
 public:
  Expected() = default;
  Expected(Error e) : ok_(false), error_(std::move(e)) {}
  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& error() const { return error_.message; }
  const Error& failure() const { return error_; }

 private:
  bool ok_ = true;
  Error error_;
};

using Status = Expected<void>;

}  // namespace mv
