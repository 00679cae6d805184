// The files compiled into the program: the page (its build folder, or a
// placeholder page while the interface is not part of the build) and the
// default window icon. Each is stored brotli-compressed under its path
// ("/index.html", "/assets/...", "/32x32.png"); the tables are generated at
// build time by app/tools/pack_assets.cpp.
#pragma once

#include <cstddef>
#include <future>
#include <memory>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::platform {

struct EmbeddedAsset {
    std::string_view path;
    std::size_t size;  // before compression
    std::span<const unsigned char> compressed;
};

// The page's files and the icons, each sorted by path (generated).
std::span<const EmbeddedAsset> embedded_assets();
std::span<const EmbeddedAsset> embedded_icons();

// The entry of `path` in `table`, if any.
[[nodiscard]] const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view path);

// The entry's bytes; fails when they do not decompress to the recorded size.
[[nodiscard]] std::expected<std::string, std::string> decompress(const EmbeddedAsset& asset);

// A table's files decompressed once, on a thread of its own started by the
// constructor: the page's files are ready by the time its view first asks
// (the web process takes far longer to start than they take to unpack), and
// a reload answers from memory instead of unpacking again. Any thread.
class DecompressedAssets {
public:
    using Content = std::expected<std::shared_ptr<const std::string>, std::string>;

    explicit DecompressedAssets(std::span<const EmbeddedAsset> table);
    ~DecompressedAssets();
    DecompressedAssets(const DecompressedAssets&) = delete;
    DecompressedAssets& operator=(const DecompressedAssets&) = delete;

    std::span<const EmbeddedAsset> table() const { return table_; }
    // The bytes of `asset`, an entry of the table (what decompress() gives);
    // waits for the thread the first time.
    [[nodiscard]] Content content(const EmbeddedAsset& asset) const;

private:
    std::span<const EmbeddedAsset> table_;
    std::shared_future<std::vector<Content>> contents_;
};

// The MIME type the page's files are served with, by file extension.
[[nodiscard]] std::string_view mime_type(std::string_view path);

}  // namespace app_lib::platform
