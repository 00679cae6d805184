// The update manifest (its form: updater.hpp), read from the bytes the web
// host answered. A pure function of its input: nothing is fetched or logged.
#pragma once

#include "app/updater/semver.hpp"
#include "app/updater/updater.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace app_lib::updater {

struct Manifest {
    SemVer version;
    std::string version_text;    // "version" as written
    std::string url;             // "url", not yet checked for https
    std::string signature_file;  // "signature" decoded: the signature file's text (signature.hpp)
};

// The manifest, or a Manifest error: not a JSON object, "version", "url" or
// "signature" missing or not a string, a version that is not semantic, a
// signature that is not canonical standard base64.
[[nodiscard]] std::expected<Manifest, UpdateError> read_manifest(std::span<const std::uint8_t> body);

}  // namespace app_lib::updater
