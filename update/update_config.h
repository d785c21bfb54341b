#pragma once
#include <QString>

// Build settings (CMake cache variables of the same names). A host may carry ":port".
extern const char* const UPDATE_HOST;
extern const char* const PING_HOST;
// Base64 of the raw 32-byte Ed25519 public key (or of its DER SubjectPublicKeyInfo); empty: no key.
extern const char* const UPDATE_PUBLIC_KEY;
// The release folder QLR's own yt-dlp comes from (https), and the base64 Ed25519 key that signs its
// checksum file; by default the update host's "/qlr/yt-dlp/" and the update key.
extern const char* const YT_DLP_RELEASE_URL;
extern const char* const YT_DLP_PUBLIC_KEY;
// Extra trust anchors for the update and ping hosts and the yt-dlp release. Empty in every shipped build (the
// system's store); only a test build that compiles this unit itself points it at its loopback server's CA.
extern const char* const UPDATE_CA_FILE;

// https://UPDATE_HOST/qlr/version.json
QString update_check_url();
// https://PING_HOST/wp-json/qlr/v1/ping
QString usage_ping_url();
