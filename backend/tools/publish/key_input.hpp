#pragma once
// Where tavon-publish takes a signing key from: a file, standard input or an environment
// variable, so that a CI job can hand it over from its secrets store without a file.

#include <expected>
#include <string>
#include <vector>

#include "signing.hpp"

namespace tavon::release {

struct KeySource {
  enum class Kind { File, StandardInput, Environment };
  Kind kind = Kind::File;
  std::string value;  // the file's path or the variable's name

  bool operator==(const KeySource&) const = default;
};

// The source as an error names it: the path, "on standard input", "in the environment
// variable NAME".
std::string describe(const KeySource& source);

// Reads the key. A file must be open to its owner only, as ssh wants of its keys; standard
// input must not be a terminal (the key would be typed and echoed). A passphrase is asked
// for only when standard input is a terminal.
std::expected<SigningKey, std::string> load_signing_key(const KeySource& source);

// Every key of `sources`, in their order; refuses a key given twice under two sources.
std::expected<std::vector<SigningKey>, std::string> load_signing_keys(
    const std::vector<KeySource>& sources);

}  // namespace tavon::release
