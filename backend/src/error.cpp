/*
 * Turns recorded failures into the text that callers show. The factory functions store only the
 * facts of an IO or HTTP failure, and the description functions put them into words when asked.
 * LauncherError::display joins a word for the error's kind to detail(), which reads the payload by
 * that kind, so kind and payload must agree: std::get throws on a mismatch.
 */
#include "error.hpp"

#include <cstring>

namespace tavon {
namespace {

// With a URL U, "error sending request" becomes "error sending request for url (U)"; without one
// the text stays as it is.
std::string with_url(std::string text, const std::optional<std::string>& url) {
  if (url) text += " for url (" + *url + ")";
  return text;
}

// strerror_r comes in two forms: GNU's returns the text, which may be a static string
// instead of the buffer; POSIX's (macOS) returns 0 and fills the buffer.
[[maybe_unused]] const char* message_text(const char* gnu_text, const char*) {
  return gnu_text;
}
// The return type of strerror_r picks the overload at compile time, so one of the two is unused on
// each platform, hence maybe_unused.
[[maybe_unused]] const char* message_text(int posix_result, const char* buffer) {
  // An unknown number still leaves "Unknown error: N" in the buffer on macOS.
  return posix_result == 0 || buffer[0] != '\0' ? buffer : "Unknown error";
}

// The buffer starts zeroed, so message_text can test its first byte even if nothing was written.
// The returned pointer may point into it, so the text is copied into a string before the buffer
// goes out of scope.
std::string system_message(int error_number) {
  char buffer[256] = {};
  return message_text(strerror_r(error_number, buffer, sizeof buffer), buffer);
}

}  // namespace

// On Linux, ENOENT (2) gives "No such file or directory (os error 2)".
IoFailure IoFailure::from_errno(int error_number) {
  return IoFailure{system_message(error_number) + " (os error " + std::to_string(error_number) +
                   ")"};
}

IoFailure IoFailure::from_error_code(const std::error_code& code) {
  // On POSIX systems the values of these two categories are errno numbers. Numbers from another
  // category mean something else, so such a code gives its own message without an "os error"
  // suffix.
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    return from_errno(code.value());
  }
  return IoFailure{code.message()};
}

// The values are positional (kind, URL, status, reason and a last member left empty), so the
// factories depend on the field order of HttpFailure. Here the URL is optional, as a request can
// fail to build before it has one.
HttpFailure HttpFailure::builder(std::optional<std::string> url) {
  return {Kind::Builder, std::move(url), 0, {}, {}};
}
HttpFailure HttpFailure::send(std::string url) { return {Kind::Send, std::move(url), 0, {}, {}}; }
HttpFailure HttpFailure::redirect(std::string url) {
  return {Kind::Redirect, std::move(url), 0, {}, {}};
}
HttpFailure HttpFailure::status_code(int code, std::string reason, std::string url) {
  return {Kind::Status, std::move(url), code, std::move(reason), {}};
}
HttpFailure HttpFailure::body(std::string url) { return {Kind::Body, std::move(url), 0, {}, {}}; }
HttpFailure HttpFailure::decode() { return {Kind::Decode, std::nullopt, 0, {}, {}}; }

// The cause goes after the URL: a cause of "timed out" gives "error sending request for url (U):
// timed out".
std::string HttpFailure::description() const {
  std::string text = kind_description();
  if (cause) text += ": " + *cause;
  return text;
}

std::string HttpFailure::kind_description() const {
  switch (kind) {
    case Kind::Builder:
      return with_url("builder error", url);
    case Kind::Send:
      return with_url("error sending request", url);
    case Kind::Redirect:
      return with_url("error following redirect", url);
    case Kind::Status: {
      // The reason stored with the failure wins, then the standard phrase, then a placeholder. A
      // 404 with no reason reads "HTTP status client error (404 Not Found) for url (U)"; a 599
      // reads "server error (599 <unknown status code>)".
      std::string phrase = reason;
      if (phrase.empty()) phrase = standard_reason_phrase(status);
      if (phrase.empty()) phrase = "<unknown status code>";
      // Only 500 and above count as the server's side, so a 304 that ends up here is worded as a
      // client error.
      const char* side = status >= 500 ? "server" : "client";
      return with_url("HTTP status " + std::string(side) + " error (" + std::to_string(status) +
                          " " + phrase + ")",
                      url);
    }
    case Kind::Body:
      return with_url("request or response body error", url);
    case Kind::Decode:
      return with_url("error decoding response body", url);
  }
  // Reached only if kind holds none of the listed values. The switch has no default, so a compiler
  // can warn when a new kind is not handled.
  return "error sending request";
}

std::string JsonFailure::description() const {
  if (!position) return message;
  return message + " at line " + std::to_string(position->first) + " column " +
         std::to_string(position->second);
}

// The views point at string literals, so they stay valid for the whole run. An unlisted code such
// as 306 gives an empty view, which kind_description takes as the sign to use its placeholder.
std::string_view standard_reason_phrase(int code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

// The prefix is a fixed word for each kind, not always the enumerator's name: a ManifestEntry
// error for "mac" reads "manifest: missing client.mac entry".
std::string LauncherError::display() const {
  std::string_view word;
  switch (kind_) {
    case ErrorKind::Io: word = "io"; break;
    case ErrorKind::Http: word = "http"; break;
    case ErrorKind::Json: word = "json"; break;
    case ErrorKind::Path: word = "path"; break;
    case ErrorKind::Integrity: word = "integrity"; break;
    case ErrorKind::ManifestEntry: word = "manifest"; break;
    case ErrorKind::Install: word = "install"; break;
    case ErrorKind::Launch: word = "launch"; break;
    case ErrorKind::Auth: word = "auth"; break;
  }
  return std::string(word) + ": " + detail();
}

std::string LauncherError::detail() const {
  switch (kind_) {
    case ErrorKind::Io:
      return std::get<IoFailure>(payload_).description;
    case ErrorKind::Http:
      return std::get<HttpFailure>(payload_).description();
    case ErrorKind::Json:
      return std::get<JsonFailure>(payload_).description();
    case ErrorKind::Integrity: {
      // Integrity is the one kind with two payload shapes: a finished text, or a pair of digests.
      // get_if returns null for the second, and the message is then built from the expected and
      // actual values.
      if (const auto* text = std::get_if<std::string>(&payload_)) return *text;
      const auto& digests = std::get<Digests>(payload_);
      return "expected sha256 " + digests.expected + ", got " + digests.actual;
    }
    case ErrorKind::ManifestEntry:
      return "missing client." + std::get<std::string>(payload_) + " entry";
    // These four kinds carry their finished message as the payload, so it is returned unchanged.
    case ErrorKind::Path:
    case ErrorKind::Install:
    case ErrorKind::Launch:
    case ErrorKind::Auth:
      return std::get<std::string>(payload_);
  }
  return {};
}

}  // namespace tavon
