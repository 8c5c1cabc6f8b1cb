# Build-time settings of the launcher. The launcher itself reads no option, file or
# variable but HOME: everything it needs to know about where it runs is fixed here.

if(APPLE)
  set(_tavon_default_platform "mac")
elseif(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_tavon_default_platform "win64")
else()
  set(_tavon_default_platform "other")
endif()

set(TAVON_PLATFORM_KEY "${_tavon_default_platform}" CACHE STRING
  "Platform key naming the manifest's client entry this build installs (mac, win64, other)")
set(TAVON_AUTH_BASE_URL "https://auth.tavon.example" CACHE STRING
  "Base address of the authentication server, without a trailing slash")
set(TAVON_MANIFEST_URL "https://releases.tavon.example/manifest/morvek-dev.json" CACHE STRING
  "Address of the release manifest the page fetches")

# The launcher's own version (its --version, User-Agent and Info.plist): the product's by
# default; the tests build a second one beside it to update to.
set(TAVON_APP_VERSION "${PROJECT_VERSION}" CACHE STRING
  "The launcher's version, MAJOR.MINOR.PATCH")
# The launcher's own update feed (launcher/feed.json in a release folder, written by
# tavon-publish launcher). Empty: the launcher never updates itself. A build without release
# keys never does either, whatever this says: it could not check what it would run.
set(TAVON_LAUNCHER_FEED_URL "" CACHE STRING
  "Address of the launcher's signed update feed; empty: no self-update")

# The application's identity, shared by the code (build_config.hpp) and the macOS bundle's
# Info.plist.
set(TAVON_PRODUCT_NAME "Tavon")
set(TAVON_BUNDLE_IDENTIFIER "com.tavon.launcher")
