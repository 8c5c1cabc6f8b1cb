/*
 * Turns a manifest record into the JSON that is published, building the nested client object first
 * and then placing it among the other keys. Absence is written in two ways: a missing text keeps
 * its key with a null value, while a missing platform build loses its key altogether.
 */
#include "common/manifest_json.hpp"

namespace tavon::release {
namespace {

Json encode_build(const PlatformBuild& build) {
  return Json{{"downloadUrl", build.download_url},
              {"sha256", build.sha256},
              {"sizeBytes", build.size_bytes},
              {"executable", build.executable}};
}

Json or_null(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

}  // namespace

Json encode_manifest(const Manifest& manifest) {
  // Starting from an explicit object means a manifest without builds still carries an empty
  // `client` object, not null.
  Json client = Json::object();
  if (manifest.client.win64) client["win64"] = encode_build(*manifest.client.win64);
  if (manifest.client.mac) client["mac"] = encode_build(*manifest.client.mac);
  return Json{
      {"project", manifest.project},
      {"channel", manifest.channel},
      {"latestVersion", manifest.latest_version},
      {"buildId", manifest.build_id},
      {"releasedAt", or_null(manifest.released_at)},
      {"client", std::move(client)},
      {"server", Json{{"name", manifest.server.name},
                      {"host", manifest.server.host},
                      {"port", manifest.server.port}}},
      {"patchNotesUrl", or_null(manifest.patch_notes_url)},
      {"feedbackUrl", or_null(manifest.feedback_url)},
      {"knownIssuesUrl", or_null(manifest.known_issues_url)},
  };
}

}  // namespace tavon::release
