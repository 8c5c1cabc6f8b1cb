/*
 * Loads signing keys from files, standard input or environment variables. Each key passes from
 * read_key_text, which fetches the raw text, to SigningKey::from_pem, which turns it into a key
 * and is told whether it may prompt. load_signing_keys does this for a list and gives up at the
 * first source that fails. The inner functions return only the reason of a failure, and
 * load_signing_key puts the description of the source in front of it.
 */
#include "key_input.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files.hpp"

namespace tavon::release {
namespace {

// Far more than any PEM private key; a larger input is something else.
constexpr std::size_t kMaxKeySize = 64 * 1024;

std::expected<std::string, std::string> read_key_file(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(std::strerror(errno));
  // Any bit for group or others refuses the file: 0640 & 077 leaves 040, while 0600 and 0400 leave
  // 0.
  if ((info.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return std::unexpected(std::string("its permissions ") + mode +
                           " open it to group or others; a private key must be its owner's "
                           "alone (chmod 600 " +
                           path + ")");
  }
  auto text = read_regular_file(path, kMaxKeySize);
  if (!text) return std::unexpected(text.error().display());
  return std::move(*text);
}

std::expected<std::string, std::string> read_key_text(const KeySource& source) {
  switch (source.kind) {
    case KeySource::Kind::File:
      return read_key_file(source.value);
    case KeySource::Kind::StandardInput: {
      if (::isatty(STDIN_FILENO)) {
        return std::unexpected("standard input is a terminal; pipe the key in");
      }
      // A pipe is not a regular file, so the limit that read_regular_file takes as an argument is
      // applied here once the text is read.
      auto text = read_file("/dev/stdin");
      if (!text) return std::unexpected(text.error().display());
      if (text->size() > kMaxKeySize) return std::unexpected("the input is too large for a key");
      return std::move(*text);
    }
    case KeySource::Kind::Environment: {
      const char* value = std::getenv(source.value.c_str());
      if (!value) return std::unexpected("the variable is not set");
      if (!*value) return std::unexpected("the variable is empty");
      return std::string(value);
    }
  }
  // Reached only by a kind outside the enum, since each case above returns.
  return std::unexpected("unknown key source");
}

}  // namespace

// The text has to read on after the words "the signing key", as in "cannot use the signing key on
// standard input: the input is too large for a key".
std::string describe(const KeySource& source) {
  switch (source.kind) {
    case KeySource::Kind::File:
      return source.value;
    case KeySource::Kind::StandardInput:
      return "on standard input";
    case KeySource::Kind::Environment:
      return "in the environment variable " + source.value;
  }
  return source.value;
}

std::expected<SigningKey, std::string> load_signing_key(const KeySource& source) {
  auto text = read_key_text(source);
  if (!text) return std::unexpected(describe(source) + ": " + text.error());
  // Standard input holds the key itself, so there is no terminal left to ask on.
  bool may_prompt = source.kind != KeySource::Kind::StandardInput && ::isatty(STDIN_FILENO);
  auto key = SigningKey::from_pem(*text, may_prompt);
  if (!key) return std::unexpected(describe(source) + ": " + key.error());
  return key;
}

std::expected<std::vector<SigningKey>, std::string> load_signing_keys(
    const std::vector<KeySource>& sources) {
  std::vector<SigningKey> keys;
  for (const auto& source : sources) {
    auto key = load_signing_key(source);
    if (!key) return std::unexpected("cannot use the signing key " + key.error());
    // Keys are compared by their id and not by their source, so one key copied into two files is
    // caught as well. The search is linear, over the keys loaded so far.
    auto same = std::ranges::find(keys, key->key_id(), &SigningKey::key_id);
    if (same != keys.end()) {
      return std::unexpected("the key " + describe(source) + " is given twice (key id " +
                             key->key_id() + ")");
    }
    keys.push_back(std::move(*key));
  }
  return keys;
}

}  // namespace tavon::release
