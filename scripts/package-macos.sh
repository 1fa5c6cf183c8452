#!/usr/bin/env bash
# Makes the release disk image of Veltra Installer on a Mac:
#   1. builds the universal bundle (the macos-universal preset: arm64 and
#      x86_64, macOS 11 and later) and installs it with the libraries macOS
#      does not ship (SDL 2, libzip) copied inside;
#   2. signs those libraries and the bundle with the hardened runtime;
#   3. makes build/macos-universal/Veltra Installer.dmg, whose volume is
#      named "Veltra Installer" (the name the installer looks for when it
#      detaches its own volume), and signs it;
#   4. has Apple notarize it (notarytool, waiting for the verdict) and
#      staples the ticket to it.
#
# Settings, from the environment:
#   VELTRA_SIGN_IDENTITY   the Developer ID Application identity, as codesign
#                          names it ("Developer ID Application: ... (TEAMID)")
#   VELTRA_NOTARY_PROFILE  a keychain profile made once with
#                          `xcrun notarytool store-credentials`, or else
#   VELTRA_NOTARY_KEY, VELTRA_NOTARY_KEY_ID, VELTRA_NOTARY_ISSUER
#                          an App Store Connect API key: the .p8 file's path,
#                          its key ID and its issuer ID. (No password is
#                          taken: on a command line, other users could read it.)
#
# The dependencies must be universal too (see the README's "Building for
# macOS"). Untested outside a Mac: it was written from the tools'
# documentation and has not run here.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "package-macos: $*" >&2
  exit 1
}

[ "$(uname -s)" = Darwin ] || fail "runs on macOS only (codesign, hdiutil and notarytool are Apple's tools)"
[ -n "${VELTRA_SIGN_IDENTITY:-}" ] || fail "set VELTRA_SIGN_IDENTITY to the Developer ID Application identity"
if [ -n "${VELTRA_NOTARY_PROFILE:-}" ]; then
  credentials=(--keychain-profile "$VELTRA_NOTARY_PROFILE")
elif [ -n "${VELTRA_NOTARY_KEY:-}" ] && [ -n "${VELTRA_NOTARY_KEY_ID:-}" ] &&
  [ -n "${VELTRA_NOTARY_ISSUER:-}" ]; then
  [ -r "$VELTRA_NOTARY_KEY" ] || fail "VELTRA_NOTARY_KEY names no readable file: $VELTRA_NOTARY_KEY"
  credentials=(--key "$VELTRA_NOTARY_KEY" --key-id "$VELTRA_NOTARY_KEY_ID"
    --issuer "$VELTRA_NOTARY_ISSUER")
else
  fail "set VELTRA_NOTARY_PROFILE, or VELTRA_NOTARY_KEY, VELTRA_NOTARY_KEY_ID and VELTRA_NOTARY_ISSUER"
fi

build=build/macos-universal
stage=$build/dmg
app="$stage/Veltra Installer.app"
dmg="$build/Veltra Installer.dmg"

echo "== build"
cmake --preset macos-universal
cmake --build --preset macos-universal
rm -rf "$stage" "$dmg"
cmake --install "$build" --prefix "$stage"

echo "== sign"
sign() {
  codesign --force --timestamp --options runtime --sign "$VELTRA_SIGN_IDENTITY" "$@"
}
# Inside out: the copied libraries first, then any framework (an SDL 2
# installed as SDL2.framework is copied as one), then the bundle that holds
# them.
find "$app/Contents" -name '*.dylib' -type f -print0 | while IFS= read -r -d '' library; do
  sign "$library"
done
find "$app/Contents" -name '*.framework' -type d -prune -print0 | while IFS= read -r -d '' framework; do
  sign "$framework"
done
sign "$app"
codesign --verify --strict --verbose=2 "$app"

echo "== disk image"
hdiutil create -volname "Veltra Installer" -srcfolder "$stage" -fs HFS+ -format UDZO -ov "$dmg"
codesign --force --timestamp --sign "$VELTRA_SIGN_IDENTITY" "$dmg"

echo "== notarize"
xcrun notarytool submit "$dmg" "${credentials[@]}" --wait
# Stapling fails when Apple did not accept the image: no ticket to attach.
xcrun stapler staple "$dmg"
xcrun stapler validate "$dmg"
spctl --assess --type open --context context:primary-signature --verbose=2 "$dmg"
echo "== $dmg"
