#include "core/base/checksum.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vantro_core::checksum {

Hasher::Hasher() { crypto_generichash_init(&state_, nullptr, 0, 32); }

void Hasher::update(std::span<const std::uint8_t> data) {
    crypto_generichash_update(&state_, data.data(), data.size());
}

Checksum Hasher::finish() {
    Checksum out;
    crypto_generichash_final(&state_, out.bytes.data(), out.bytes.size());
    return out;
}

Checksum checksum_bytes(std::span<const std::uint8_t> data) {
    Checksum out;
    crypto_generichash(out.bytes.data(), out.bytes.size(), data.data(), data.size(), nullptr, 0);
    return out;
}

std::expected<Checksum, std::error_code> checksum_file(int fd) {
    constexpr std::size_t chunk_size = 8192;
    std::array<std::uint8_t, chunk_size> buffer{};
    Hasher hasher;
    while (true) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            std::error_code error(errno, std::system_category());
            ::close(fd);
            return std::unexpected(error);
        }
        if (n == 0) break;
        hasher.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
    }
    ::close(fd);
    return hasher.finish();
}

std::string TextError::message() const { return "invalid base64 checksum: " + decode.message(); }

std::string to_base64(const Checksum& checksum) {
    return codec::base64::encode(checksum.bytes, codec::base64::Alphabet::Standard);
}

std::expected<Checksum, TextError> from_base64(std::string_view text) {
    auto bytes =
        codec::base64::decode_strict(text, codec::base64::Alphabet::Standard, codec::base64::Padding::Canonical);
    if (!bytes) return std::unexpected(TextError{bytes.error()});
    if (bytes->size() != 32) {
        return std::unexpected(
            TextError{codec::base64::StrictError{codec::base64::StrictError::Kind::InvalidLength}, bytes->size()});
    }
    Checksum out;
    std::copy(bytes->begin(), bytes->end(), out.bytes.begin());
    return out;
}

json::Result<Checksum> read_json(json::strict::Reader& reader) {
    auto text = reader.read_string();
    if (!text) return std::unexpected(text.error());
    auto parsed = from_base64(*text);
    if (!parsed) return std::unexpected(json::custom(parsed.error().message()));
    return *parsed;
}

json::Result<Checksum> from_json_value(const nlohmann::json& value) {
    auto text = json::value::read_string(value);
    if (!text) return std::unexpected(text.error());
    auto parsed = from_base64(*text);
    if (!parsed) return std::unexpected(json::custom(parsed.error().message()));
    return *parsed;
}

}  // namespace vantro_core::checksum
