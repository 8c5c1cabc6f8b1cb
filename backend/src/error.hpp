#pragma once
// The one error type of every backend operation, and the helper that propagates it.

#include <cerrno>
#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace tavon {

// An operating-system or file-system failure, kept as its description.
struct IoFailure {
  std::string description;

  // "{system message} (os error N)".
  static IoFailure from_errno(int error_number);
  static IoFailure from_error_code(const std::error_code& code);
  // A failure described by a message of its own.
  static IoFailure message(std::string text) { return IoFailure{std::move(text)}; }
};

// A failure of the HTTP client. The texts are what the page sees after "http: ".
struct HttpFailure {
  enum class Kind { Builder, Send, Redirect, Status, Body, Decode };
  Kind kind = Kind::Send;
  std::optional<std::string> url;    // the request's address, when it is known
  int status = 0;                    // Kind::Status only
  std::string reason;                // the reason phrase the server sent, if any
  std::optional<std::string> cause;  // why, when the kind alone would not say: "timed out ..."

  static HttpFailure builder(std::optional<std::string> url = std::nullopt);
  static HttpFailure send(std::string url);
  static HttpFailure redirect(std::string url);
  static HttpFailure status_code(int code, std::string reason, std::string url);
  static HttpFailure body(std::string url);
  static HttpFailure decode();  // a JSON reply that could not be decoded; no address

  std::string description() const;

 private:
  std::string kind_description() const;
};

// A failure of the JSON reader or writer.
struct JsonFailure {
  std::string message;
  std::optional<std::pair<std::size_t, std::size_t>> position;  // line, column

  std::string description() const;
};

// The standard reason phrase of an HTTP status code, or "" when it has none.
std::string_view standard_reason_phrase(int code);

enum class ErrorKind { Io, Http, Json, Path, Integrity, ManifestEntry, Install, Launch, Auth };

class LauncherError {
 public:
  LauncherError(IoFailure failure) : kind_(ErrorKind::Io), payload_(std::move(failure)) {}
  LauncherError(HttpFailure failure) : kind_(ErrorKind::Http), payload_(std::move(failure)) {}
  LauncherError(JsonFailure failure) : kind_(ErrorKind::Json), payload_(std::move(failure)) {}

  static LauncherError path(std::string text) { return {ErrorKind::Path, std::move(text)}; }
  static LauncherError integrity(std::string expected, std::string actual) {
    return {ErrorKind::Integrity, Digests{std::move(expected), std::move(actual)}};
  }
  // A release that fails its signature or freshness checks; `text` says which.
  static LauncherError untrusted(std::string text) {
    return {ErrorKind::Integrity, std::move(text)};
  }
  static LauncherError manifest_entry(std::string platform_key) {
    return {ErrorKind::ManifestEntry, std::move(platform_key)};
  }
  static LauncherError install(std::string text) { return {ErrorKind::Install, std::move(text)}; }
  static LauncherError launch(std::string text) { return {ErrorKind::Launch, std::move(text)}; }
  static LauncherError auth(std::string text) { return {ErrorKind::Auth, std::move(text)}; }

  ErrorKind kind() const { return kind_; }
  // The text the page sees: a lower-case kind word, ": ", then the detail.
  std::string display() const;
  // The display text without its kind word, for a caller that reports the failure as
  // part of a failure of another kind.
  std::string detail() const;

  // Where and why, for a person at a terminal: a path, a tool's own last words, the space
  // needed. Never part of the display text, which stays the same for the page.
  const std::vector<std::string>& notes() const { return notes_; }
  LauncherError& note(std::string text) {
    notes_.push_back(std::move(text));
    return *this;
  }

 private:
  struct Digests {
    std::string expected;
    std::string actual;
  };
  using Payload = std::variant<IoFailure, HttpFailure, JsonFailure, std::string, Digests>;

  LauncherError(ErrorKind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  ErrorKind kind_;
  Payload payload_;
  std::vector<std::string> notes_;
};

template <class T>
using Result = std::expected<T, LauncherError>;

inline std::unexpected<LauncherError> fail(LauncherError error) {
  return std::unexpected(std::move(error));
}

// The value of a system call that reports failure as -1 with errno set, or the io error
// errno then describes.
template <class T>
Result<T> io_call(T value) {
  if (value == -1) return fail(IoFailure::from_errno(errno));
  return value;
}

// Adds a note (see LauncherError::notes) to a failed result; a success passes unchanged.
template <class T>
Result<T> noted(Result<T> result, std::string text) {
  if (!result) result.error().note(std::move(text));
  return result;
}

}  // namespace tavon

// Evaluates a Result (or any std::expected); on failure returns its error from the
// enclosing function unchanged, otherwise yields the value.
#define TRY(expr)                                              \
  ({                                                           \
    auto&& try_result_ = (expr);                               \
    if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
    std::move(try_result_).value();                            \
  })
