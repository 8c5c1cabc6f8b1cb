/*
 * Translates release manifests and install states between JSON and structs. The record decoders
 * each hold a table of key, required flag and setter, which decode_record works through. They
 * nest: a manifest decodes its client builds, those their platform builds, and those their patch
 * offers. A decoding error is returned as a value, except that unreadable patch offers are
 * skipped. The encoders write the same keys, so what they produce can be decoded again.
 */
#include "install/records.hpp"

#include <array>

namespace tavon {
namespace {

// Two ways to fail: the value is not a string, whose error is passed on as it is, or the string is
// not a date-time, which gets a message of its own.
Decoded<Timestamp> decode_timestamp(const Json& value) {
  auto text = decode_string(value);
  if (!text) return std::unexpected(text.error());
  auto instant = parse_rfc3339(*text);
  if (!instant) {
    return std::unexpected("invalid value: " + describe_unexpected(value) +
                           ", expected an RFC 3339 date-time");
  }
  return *instant;
}

Decoded<std::filesystem::path> decode_path(const Json& value) {
  auto text = decode_string(value);
  if (!text) return std::unexpected(text.error());
  return std::filesystem::path(*text);
}

Json encode_server(const ServerInfo& server) {
  return Json{{"name", server.name}, {"host", server.host}, {"port", server.port}};
}

// Only for types that Json takes directly. Timestamps and servers have to be encoded first, so
// encode_install_state spells out its own null for them.
template <class T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

const std::optional<PlatformBuild>& ClientBuilds::for_platform(std::string_view key) const {
  // Static because the function returns a reference, which must outlive the call. The other
  // answers refer into this object and last only as long as it does.
  static const std::optional<PlatformBuild> none;
  if (key == "mac") return mac;
  if (key == "win64") return win64;
  return none;
}

Decoded<ServerInfo> decode_server_info(const Json& value) {
  // Built on the first call and reused after that. A new field needs a row here and a line in the
  // matching encoder, or it is lost on the way through.
  static const auto fields = std::to_array<FieldRule<ServerInfo>>({
      {"name", true, into(&ServerInfo::name, decode_string)},
      {"host", true, into(&ServerInfo::host, decode_string)},
      {"port", true, into(&ServerInfo::port, decode_u16)},
  });
  return decode_record<ServerInfo>(value, "ServerInfo", fields);
}

// Only `writtenBytes` may be missing; stage_by_patch then counts just the patch's own size in its
// first room check.
Decoded<PatchOffer> decode_patch_offer(const Json& value) {
  static const auto fields = std::to_array<FieldRule<PatchOffer>>({
      {"from", true, into(&PatchOffer::from, decode_string)},
      {"fromBuildId", true, into(&PatchOffer::from_build_id, decode_string)},
      {"url", true, into(&PatchOffer::url, decode_string)},
      {"sha256", true, into(&PatchOffer::sha256, decode_string)},
      {"sizeBytes", true, into(&PatchOffer::size_bytes, decode_u64)},
      {"writtenBytes", false, into(&PatchOffer::written_bytes, decode_u64)},
  });
  return decode_record<PatchOffer>(value, "PatchOffer", fields);
}

// Never fails: patches only ever save a download, so what cannot be read is left out.
Decoded<std::vector<PatchOffer>> decode_patch_offers(const Json& value) {
  std::vector<PatchOffer> offers;
  if (!value.is_array()) return offers;
  for (const auto& item : value) {
    // Judged one by one: if the second of three offers does not decode, the first and third are
    // kept, in their order. The order matters, since patch_for takes the first match.
    if (auto offer = decode_patch_offer(item)) offers.push_back(std::move(*offer));
  }
  return offers;
}

// `patches` goes through a decoder that always succeeds, so a broken list cannot cost the build
// its archive entry.
Decoded<PlatformBuild> decode_platform_build(const Json& value) {
  static const auto fields = std::to_array<FieldRule<PlatformBuild>>({
      {"patches", false, into(&PlatformBuild::patches, decode_patch_offers)},
      {"downloadUrl", true, into(&PlatformBuild::download_url, decode_string)},
      {"sha256", true, into(&PlatformBuild::sha256, decode_string)},
      {"sizeBytes", true, into(&PlatformBuild::size_bytes, decode_u64)},
      {"executable", true, into(&PlatformBuild::executable, decode_string)},
  });
  return decode_record<PlatformBuild>(value, "PlatformBuild", fields);
}

// Neither platform is required; for_platform answers none for one that was left out.
Decoded<ClientBuilds> decode_client_builds(const Json& value) {
  static const auto fields = std::to_array<FieldRule<ClientBuilds>>({
      {"win64", false, into(&ClientBuilds::win64, decode_platform_build)},
      {"mac", false, into(&ClientBuilds::mac, decode_platform_build)},
  });
  return decode_record<ClientBuilds>(value, "ClientBuilds", fields);
}

// `releasedAt` stays plain text here, unlike the times of the install state, so a text that is no
// valid date does not fail the manifest and encode_manifest writes it back unchanged.
Decoded<Manifest> decode_manifest(const Json& value) {
  static const auto fields = std::to_array<FieldRule<Manifest>>({
      {"project", true, into(&Manifest::project, decode_string)},
      {"channel", true, into(&Manifest::channel, decode_string)},
      {"latestVersion", true, into(&Manifest::latest_version, decode_string)},
      {"buildId", true, into(&Manifest::build_id, decode_string)},
      {"releasedAt", false, into(&Manifest::released_at, decode_string)},
      {"client", true, into(&Manifest::client, decode_client_builds)},
      {"server", true, into(&Manifest::server, decode_server_info)},
      {"patchNotesUrl", false, into(&Manifest::patch_notes_url, decode_string)},
      {"feedbackUrl", false, into(&Manifest::feedback_url, decode_string)},
      {"knownIssuesUrl", false, into(&Manifest::known_issues_url, decode_string)},
  });
  return decode_record<Manifest>(value, "Manifest", fields);
}

// `installedAt` is required and must parse, while `server`, `lastChecked` and `lastError` may be
// missing, as in a state that has never had an error.
Decoded<InstallState> decode_install_state(const Json& value) {
  static const auto fields = std::to_array<FieldRule<InstallState>>({
      {"channel", true, into(&InstallState::channel, decode_string)},
      {"manifestUrl", true, into(&InstallState::manifest_url, decode_string)},
      {"installedVersion", true, into(&InstallState::installed_version, decode_string)},
      {"installedBuildId", true, into(&InstallState::installed_build_id, decode_string)},
      {"installedAt", true, into(&InstallState::installed_at, decode_timestamp)},
      {"installPath", true, into(&InstallState::install_path, decode_path)},
      {"executable", true, into(&InstallState::executable, decode_string)},
      {"server", false, into(&InstallState::server, decode_server_info)},
      {"lastChecked", false, into(&InstallState::last_checked, decode_timestamp)},
      {"lastError", false, into(&InstallState::last_error, decode_string)},
  });
  return decode_record<InstallState>(value, "InstallState", fields);
}

Json encode_manifest(const Manifest& manifest) {
  auto encode_build = [](const PlatformBuild& build) {
    Json entry{{"downloadUrl", build.download_url},
               {"sha256", build.sha256},
               {"sizeBytes", build.size_bytes},
               {"executable", build.executable}};
    // Written only when there is one: a manifest without patches stays as it always was.
    for (const auto& offer : build.patches) {
      Json patch{{"from", offer.from},
                 {"fromBuildId", offer.from_build_id},
                 {"url", offer.url},
                 {"sha256", offer.sha256},
                 {"sizeBytes", offer.size_bytes}};
      // Left out rather than written as null when unknown, unlike the manifest's optional texts.
      if (offer.written_bytes) patch["writtenBytes"] = *offer.written_bytes;
      // The first push creates the array under the key, so a build without offers gets no
      // `patches` key at all.
      entry["patches"].push_back(std::move(patch));
    }
    return entry;
  };
  // Starts as an explicit object: with neither platform present, an untouched Json would be
  // written as null instead of {}.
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
      {"server", encode_server(manifest.server)},
      {"patchNotesUrl", or_null(manifest.patch_notes_url)},
      {"feedbackUrl", or_null(manifest.feedback_url)},
      {"knownIssuesUrl", or_null(manifest.known_issues_url)},
  };
}

Json encode_install_state(const InstallState& state) {
  // Times are written in the RFC 3339 form that decode_timestamp reads. The install path goes in
  // as its native bytes, unchecked at this point.
  return Json{
      {"channel", state.channel},
      {"manifestUrl", state.manifest_url},
      {"installedVersion", state.installed_version},
      {"installedBuildId", state.installed_build_id},
      {"installedAt", format_rfc3339(state.installed_at)},
      {"installPath", state.install_path.native()},
      {"executable", state.executable},
      {"server", state.server ? encode_server(*state.server) : Json(nullptr)},
      {"lastChecked",
       state.last_checked ? Json(format_rfc3339(*state.last_checked)) : Json(nullptr)},
      {"lastError", or_null(state.last_error)},
  };
}

// The answer is worded to follow the name of whatever was checked, as in "version is empty".
std::optional<std::string> plain_name_problem(std::string_view text) {
  if (text.empty()) return "is empty";
  // These two have no slash but still lead elsewhere: joined to a folder, ".." names its parent.
  if (text == "." || text == "..") return "is \"" + std::string(text) + "\"";
  if (text.find('/') != std::string_view::npos) return "contains \"/\"";
  // System calls take a path up to its first NUL, so "a", NUL, "b" would quietly name "a".
  if (text.find('\0') != std::string_view::npos) return "contains a NUL character";
  return std::nullopt;
}

}  // namespace tavon
