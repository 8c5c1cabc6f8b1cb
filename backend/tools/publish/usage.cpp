// tavon-publish --help: every command's usage, in one text.

#include "options.hpp"

namespace tavon::release {

// The whole help text is one raw string, so line breaks, quotes and backslashes reach the reader
// as typed, and only a closing parenthesis directly followed by a double quote would end it early.
// Numbers such as the 30d validity, the 3 patches and the 90% limit are plain words here, tied to
// no constant, so a change to the behaviour has to be repeated by hand. The exit statuses for
// verify match the 0, 1 and 2 that verify_release_file returns. A const pointer at namespace scope
// is visible to other source files only if an extern declaration comes before this line.
const char* const kPublishUsage = R"(usage: tavon-publish [options] BUILD_DIR OUT_DIR
       tavon-publish launcher --version V --base-url URL --sign-key KEY [options] APP OUT_DIR
       tavon-publish verify --release-key PEM [--release-key PEM]... [--accepted N] FILE
       tavon-publish keygen DIR

Packs the game build folder BUILD_DIR into a release under OUT_DIR:
  OUT_DIR/builds/{project}_{version}_mac.zip   the build, as a zip with Unix modes and links
  OUT_DIR/builds/{project}_{version}_mac.zip.json
                                               its version and build id, for later patches
  OUT_DIR/builds/{project}_{from}_to_{version}_mac.patch
                                               a patch from an earlier release, one each
  OUT_DIR/manifest/morvek-dev.json             the release manifest naming them
The archive and patches are written first and the manifest last, each under a temporary
name that is renamed into place, so the manifest never names a file that is not complete.
A mac build replaces the manifest's mac entry; a win64 entry already there is kept.

A patch makes this build out of an earlier one: a player who has that release downloads
the patch instead of the archive. Each is applied to its old build and compared with this
one before anything is written (a patch that does not reproduce the build fails the run);
one no smaller than 90% of the archive is left out. The archive stays the way for everyone
else, and whenever a patch cannot be used.

required:
  --project P          project name (first part of the archive's name)
  --channel C          release channel
  --version V          version text (names the player's install folder)
  --build-id B         build identifier
  --executable E       the game inside the build, e.g. Demo.app
  --server-name N      game server display name
  --server-host H      game server host
  --server-port N      game server port (0-65535)
  --base-url URL       address OUT_DIR is served from; the archive's address is
                       URL/builds/{archive name}
optional:
  --patch-notes-url U, --known-issues-url U, --feedback-url U
  --manifest-name F    the manifest's file name in OUT_DIR/manifest, ending in .json
                       (default morvek-dev.json); one per channel sharing a folder
signing (each key adds one signature, in the order given; the manifest then also carries
expiresAt and sequence):
  --sign-key FILE      a P-256 private key (PEM) readable by its owner only; "-" reads
                       it from standard input
  --sign-key-env NAME  a P-256 private key (PEM) held in the environment variable NAME
  --expires-in T       how long a signed manifest stays valid: a number with d, h, m or s
                       (default 30d); the launcher refuses it afterwards
  --sequence N         the signed manifest's sequence number, above that of the manifest
                       already in OUT_DIR (default: the time in seconds since 1970, or one
                       more than OUT_DIR's manifest when that is higher); the launcher
                       refuses one lower than the highest it has installed
patches:
  --patches K          patch from the newest K earlier releases of the project, channel
                       and platform published into OUT_DIR (default 3; 0: none)
  --no-patches         write no patch
  --previous MANIFEST  also patch from the release this manifest names (a file, or its
                       http(s) address; repeatable): for a runner that starts from an empty
                       OUT_DIR. Its archive is taken from beside the manifest file (its
                       folder, or ../builds/) or downloaded from its address, and checked
                       against the manifest's SHA-256
deliberate exceptions to the refusals below:
  --unsigned           publish without a key over a signed manifest
  --replace-archive    publish the version and build id of OUT_DIR's manifest with other
                       bytes, under a new name with their digest (an archive's name never
                       gets other bytes); players who have it are not offered them
  --help               show this text

It refuses, writing nothing: a build whose program the launcher could not start; an
OUT_DIR that is not empty and holds no release, that lies inside BUILD_DIR or holds it;
a manifest of another project or channel where the manifest goes; a signing key file that
group or others may read, or one protected by a passphrase with no terminal to ask on.

launcher packs the launcher app APP for the launchers' own update, into OUT_DIR:
  OUT_DIR/launcher/{product}_{version}_{platform}.zip
                                               APP itself as the zip's one top folder
                                               (Tavon.app/...), with Unix modes and links
  OUT_DIR/launcher/feed.json                   the signed feed naming it
APP is a .app bundle, signed and notarised first, or a folder holding the launcher's
programs, among them an executable launcher-cli. The archive is written before the feed,
and a name published once never gets other bytes, as for a game release. For example:
  tavon-publish launcher --version 0.2.0 --base-url https://releases.example \
    --sign-key-env TAVON_RELEASE_KEY build/Tavon.app release
launcher options:
  --version V          the launcher's version, MAJOR.MINOR.PATCH[-PRE][+BUILD]; above the
                       version of the feed already in OUT_DIR
  --base-url URL       address OUT_DIR is served from; the archive's address is
                       URL/launcher/{archive name}
  --sign-key FILE, --sign-key-env NAME
                       as above; at least one: a launcher takes no unsigned feed
  --expires-in T       as above (default 30d)
  --sequence N         as above, above the sequence of the feed already in OUT_DIR
  --platform KEY       the platform key of the launchers it serves, as built in with
                       -DTAVON_PLATFORM_KEY (default mac for a .app, other for a folder)
  --minimum-system-version X
                       the oldest system the app runs on, such as 12.0 (default: the
                       bundle's LSMinimumSystemVersion; 0, any system, for a folder)
It refuses, writing nothing: an APP that is not such a folder, or a bundle of another
version (its CFBundleShortVersionString); a version that is not a version, or not above
the feed's; where the feed goes, the feed of another product or platform.

verify tells whether a launcher holding these public keys, having accepted sequence N
before (default 0), accepts the manifest or launcher feed in FILE now: the verdict with
the launcher's own refusal text, each key's verdict on its own, the key ids that signed,
the sequence and expiresAt; and each file it names that is in FILE's release folder (a
manifest's patches, a feed's archive), against its SHA-256 and size. Run it on a release
before uploading it.

keygen writes a new signing key pair: DIR/release.key (private, keep it secret) and
DIR/release.pub (build it into the launcher with -DTAVON_RELEASE_KEYS=DIR/release.pub).

exit status: 0 published (verify: accepted); 1 failed while writing (verify: refused);
2 bad arguments, or a build, release folder or key refused (verify: cannot check)
)";

}  // namespace tavon::release
