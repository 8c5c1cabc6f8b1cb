/*
 * Finds the app bundle the process runs from, tells why it cannot be replaced, judges a candidate
 * bundle against it and exchanges two paths on disk. The folder found by find_running_app is what
 * replace_problem and check_new_app work from. check_new_app takes its standard from the running
 * app's own signature, not from a fixed team name. exchange_paths checks nothing itself, so a
 * candidate has to pass check_new_app before it is exchanged. Failures come back as results or as
 * text.
 */
#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>
#include <mach-o/dyld.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/sysctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string_view>

#include "cf_held.hpp"
#include "update/running_app.hpp"

namespace tavon {
namespace {

LauncherError refuse(std::string why) {
  return LauncherError::untrusted(std::move(why));
}

CfHeld<CFStringRef> cf_text(std::string_view text) {
  return CfHeld<CFStringRef>(
      CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                              static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false));
}

CfHeld<CFURLRef> cf_url(const std::filesystem::path& path) {
  auto text = path.string();
  return CfHeld<CFURLRef>(CFURLCreateFromFileSystemRepresentation(
      kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
      static_cast<CFIndex>(text.size()), true));
}

// Gives an empty string for null, for a value that is not a CFString, and for text that does not
// fit the 512 bytes with its terminator. Callers cannot tell these cases apart and treat them all
// as a missing value.
std::string plain_text(CFTypeRef value) {
  if (!value || CFGetTypeID(value) != CFStringGetTypeID()) return {};
  char buffer[512];
  if (!CFStringGetCString(static_cast<CFStringRef>(value), buffer, sizeof buffer,
                          kCFStringEncodingUTF8)) {
    return {};
  }
  return buffer;
}

// The team and the identifier a code signature names.
struct Signer {
  std::string team;
  std::string identifier;
};

// Both names must be present: an ad hoc signature carries no team, so it yields nothing here and
// check_new_app refuses it.
std::optional<Signer> signer_of(SecStaticCodeRef code) {
  CFDictionaryRef info = nullptr;
  if (SecCodeCopySigningInformation(code, kSecCSSigningInformation, &info) != errSecSuccess ||
      !info) {
    return std::nullopt;
  }
  // The copy call makes the caller own the dictionary, while the values read from it below are
  // only borrowed, so their text is copied out while the dictionary is held.
  CfHeld<CFDictionaryRef> held(info);
  Signer signer{plain_text(CFDictionaryGetValue(info, kSecCodeInfoTeamIdentifier)),
                plain_text(CFDictionaryGetValue(info, kSecCodeInfoIdentifier))};
  if (signer.team.empty() || signer.identifier.empty()) return std::nullopt;
  return signer;
}

}  // namespace

Result<RunningApp> find_running_app() {
  uint32_t size = PATH_MAX;
  std::string raw(size, '\0');
  // When the buffer is too small, the call writes the length it needs into size, and the second
  // try uses exactly that length.
  if (_NSGetExecutablePath(raw.data(), &size) != 0) {
    raw.assign(size, '\0');
    if (_NSGetExecutablePath(raw.data(), &size) != 0)
      return fail(IoFailure::from_errno(ENAMETOOLONG));
  }
  char resolved[PATH_MAX];
  // Symbolic links are resolved first, so that the folder names tested below are those of the real
  // place and not of a link to the program.
  if (!::realpath(raw.c_str(), resolved)) return fail(IoFailure::from_errno(errno));
  std::filesystem::path program(resolved);
  auto macos = program.parent_path();
  auto contents = macos.parent_path();
  auto bundle = contents.parent_path();
  // For /Applications/Foo.app/Contents/MacOS/foo the three parents are MacOS, Contents and
  // Foo.app, which passes; a bare build at /tmp/out/foo does not.
  if (macos.filename() != "MacOS" || contents.filename() != "Contents" ||
      bundle.extension() != ".app") {
    return fail(LauncherError::install(program.string() + " is not inside an app bundle"));
  }
  // The program is kept relative to the bundle, so that it can be joined to the folder again after
  // another app has been exchanged into that place.
  return RunningApp{bundle, std::filesystem::path("Contents/MacOS") / program.filename()};
}

std::optional<std::string> replace_problem(const RunningApp& app) {
  // Gatekeeper runs a quarantined app from a random read-only place until it is moved.
  if (app.folder.string().find("/AppTranslocation/") != std::string::npos) {
    return "the system runs this app from a translocated copy; move it to the Applications "
           "folder and open it from there";
  }
  return detail::volume_or_folder_problem(app);
}

Result<void> exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
  // RENAME_SWAP exchanges the two entries in one step, so there is no moment without an app at
  // either path. Both paths must exist and lie on the same volume.
  if (::renamex_np(a.c_str(), b.c_str(), RENAME_SWAP) != 0) {
    return noted<void>(fail(IoFailure::from_errno(errno)),
                       "exchanging " + a.string() + " and " + b.string());
  }
  return {};
}

Result<void> check_new_app(const std::filesystem::path& candidate, const RunningApp& running,
                           const std::string& version) {
  SecStaticCodeRef own_code = nullptr;
  auto own_url = cf_url(running.folder);
  if (!own_url ||
      SecStaticCodeCreateWithPath(own_url.get(), kSecCSDefaultFlags, &own_code) != errSecSuccess) {
    return fail(refuse("the running launcher's code cannot be read"));
  }
  CfHeld<SecStaticCodeRef> own(own_code);
  auto own_signer = signer_of(own_code);
  if (!own_signer) return fail(refuse("the running launcher is not signed by a team"));
  SecRequirementRef requirement = nullptr;
  // The designated requirement is the running app's own statement of which code counts as the same
  // app. It serves as the test for the candidate below.
  if (SecCodeCopyDesignatedRequirement(own_code, kSecCSDefaultFlags, &requirement) !=
      errSecSuccess) {
    return fail(refuse("the running launcher has no designated requirement"));
  }
  CfHeld<SecRequirementRef> held_requirement(requirement);

  SecStaticCodeRef new_code = nullptr;
  auto new_url = cf_url(candidate);
  if (!new_url ||
      SecStaticCodeCreateWithPath(new_url.get(), kSecCSDefaultFlags, &new_code) != errSecSuccess) {
    return fail(refuse("the new launcher's code cannot be read"));
  }
  CfHeld<SecStaticCodeRef> fresh(new_code);
  // The flags extend the check to every architecture in a universal binary and to nested code, and
  // the requirement is tested in the same call.
  OSStatus valid = SecStaticCodeCheckValidity(
      new_code, kSecCSCheckAllArchitectures | kSecCSStrictValidate | kSecCSCheckNestedCode,
      requirement);
  if (valid != errSecSuccess) {
    return fail(
        refuse("the new launcher's code signature is not valid or is not the running "
               "launcher's team's (OSStatus " +
               std::to_string(valid) + ")"));
  }
  // Team and identifier are compared as well, so a candidate has to match the running app by name
  // and not only meet its requirement.
  auto new_signer = signer_of(new_code);
  if (!new_signer || new_signer->team != own_signer->team ||
      new_signer->identifier != own_signer->identifier) {
    return fail(refuse("the new launcher is signed as another app"));
  }
  CfHeld<CFBundleRef> bundle(CFBundleCreate(kCFAllocatorDefault, new_url.get()));
  auto key = cf_text("CFBundleShortVersionString");
  std::string bundle_version =
      bundle ? plain_text(CFBundleGetValueForInfoDictionaryKey(bundle.get(), key.get())) : "";
  // The signature does not tell which release this is, so the bundle's version must equal the
  // expected one character for character: "1.2" does not match "1.2.0".
  if (bundle_version != version) {
    return fail(refuse("the new launcher's bundle says version \"" + bundle_version + "\", not \"" +
                       version + "\""));
  }
  return {};
}

std::optional<std::string> system_version() {
  char text[64];
  size_t size = sizeof text;
  // The size goes in as the buffer's capacity; a longer value makes the call fail, which is
  // reported as an unknown version.
  if (::sysctlbyname("kern.osproductversion", text, &size, nullptr, 0) != 0) return std::nullopt;
  return std::string(text);
}

}  // namespace tavon
