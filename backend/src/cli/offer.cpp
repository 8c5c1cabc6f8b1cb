#include "cli/offer.hpp"

#include <cmath>

#include "cli/progress_bar.hpp"

namespace tavon::cli {
namespace {

// The member, or null when `object` is not an object or lacks the key (the page's
// `undefined`).
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// JavaScript truthiness: the page tests the platform's entry with it.
bool truthy(const Json* value) {
  if (!value || value->is_null()) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) {
    double number = value->get<double>();
    return number != 0 && !std::isnan(number);
  }
  if (value->is_string()) return !value->get_ref<const std::string&>().empty();
  return true;
}

// The page's `!==`: values of different JSON types always differ (a build id "42" is not
// the number 42); numbers compare by value.
bool strictly_equal(const Json* a, const Json* b) {
  if (!a || !b) return a == b;
  if (a->is_number() && b->is_number()) return a->get<double>() == b->get<double>();
  if (a->type() != b->type()) return false;
  // Objects and arrays are equal only as the same object in the page, never here.
  if (a->is_structured()) return false;
  return *a == *b;
}

}  // namespace

Offer decide_offer(const Json& manifest, const Json& install, std::string_view platform,
                   const std::optional<std::string>& refusal) {
  if (refusal) {
    // Launching needs no manifest: the install state records the server.
    return {install.is_null() ? OfferKind::Retry : OfferKind::Play, "", "", refusal};
  }
  const Json* client = member(manifest, "client");
  if (!client || !client->is_object() || !truthy(member(*client, platform))) return {};
  if (install.is_null()) return {OfferKind::Install, "", "", std::nullopt};
  if (!strictly_equal(member(install, "installedBuildId"), member(manifest, "buildId"))) {
    Offer update{OfferKind::Update, field_text(install, "installedVersion"),
                 field_text(manifest, "latestVersion"), std::nullopt};
    const Json* entry = member(*client, platform);
    if (const Json* size = member(*entry, "sizeBytes"); size && size->is_number_unsigned()) {
      update.archive_bytes = size->get<std::uint64_t>();
    }
    // The patch the install job would take: from exactly the installed version and build.
    const Json* patches = member(*entry, "patches");
    for (const auto& patch : patches && patches->is_array() ? *patches : Json::array()) {
      const Json* size = member(patch, "sizeBytes");
      const Json* from = member(patch, "from");
      const Json* build = member(patch, "fromBuildId");
      if (size && size->is_number_unsigned() &&
          strictly_equal(from, member(install, "installedVersion")) &&
          strictly_equal(build, member(install, "installedBuildId"))) {
        update.patch_bytes = size->get<std::uint64_t>();
        break;
      }
    }
    return update;
  }
  return {OfferKind::Play, "", "", std::nullopt};
}

std::string describe_offer(const Offer& offer, std::string_view platform) {
  switch (offer.kind) {
    case OfferKind::Install:
      return "Install";
    case OfferKind::Update:
      return "Update " + offer.installed_version + " → " + offer.latest_version +
             (offer.patch_bytes
                  ? " (patch " + human_size(static_cast<double>(*offer.patch_bytes)) + " of " +
                        human_size(static_cast<double>(offer.archive_bytes)) + ")"
                  : "");
    case OfferKind::Play:
      return offer.refusal ? "Play (no update: the manifest is refused)" : "Play";
    case OfferKind::Retry:
      return "Retry (nothing to install: the manifest is refused)";
    case OfferKind::Unsupported:
      break;
  }
  return "Unsupported (no build for " + std::string(platform) + ")";
}

Json download_of(const Offer& offer) {
  if (offer.kind != OfferKind::Update) return nullptr;
  return Json{{"kind", offer.patch_bytes ? "patch" : "archive"},
              {"sizeBytes", offer.patch_bytes.value_or(offer.archive_bytes)},
              {"archiveSizeBytes", offer.archive_bytes}};
}

std::string field_text(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value || value->is_null()) return "—";
  if (value->is_string()) return value->get<std::string>();
  return value->dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tavon::cli
