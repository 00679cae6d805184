/*
 * Finds files packed into the program by path, unpacks them and names their MIME type.
 * find_asset() yields a table entry, and decompress() turns that entry into bytes or an error.
 * DecompressedAssets runs decompress() over a whole table on one background thread and shares the
 * finished results, which content() then picks by the entry's position in the table.
 */
#include "app/platform/embedded_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <functional>
#include <utility>

namespace app_lib::platform {

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view path) {
    // A binary search, so the table must be sorted by path. It gives the first entry not below
    // `path`, which may be another one: asking for "/b" in {"/a", "/c"} lands on "/c", and the
    // test below turns that into null.
    auto it = std::lower_bound(table.begin(), table.end(), path,
                               [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
    if (it == table.end() || it->path != path) return nullptr;
    return &*it;
}

std::expected<std::string, std::string> decompress(const EmbeddedAsset& asset) {
    std::string out(asset.size, '\0');
    // Goes in as the room in `out` and comes back as the bytes produced. Data longer than recorded
    // makes the decoder fail; shorter data succeeds with a smaller count, hence the second test
    // below.
    std::size_t written = out.size();
    auto result = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &written,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || written != asset.size) {
        return std::unexpected("embedded file " + std::string(asset.path) + " is damaged");
    }
    return out;
}

DecompressedAssets::DecompressedAssets(std::span<const EmbeddedAsset> table)
    : table_(table), contents_(std::async(std::launch::async, [table] {
                                   std::vector<Content> contents;
                                   contents.reserve(table.size());
                                   // One result per entry, in table order and with failures kept
                                   // in place, because content() uses an entry's index in the
                                   // table as its index here.
                                   for (const auto& asset : table) {
                                       auto bytes = decompress(asset);
                                       if (bytes) {
                                           contents.emplace_back(std::make_shared<const std::string>(std::move(*bytes)));
                                       } else {
                                           contents.emplace_back(std::unexpected(std::move(bytes.error())));
                                       }
                                   }
                                   return contents;
                               }).share()) {}

// The thread is done before the table's storage may go.
DecompressedAssets::~DecompressedAssets() { contents_.wait(); }

DecompressedAssets::Content DecompressedAssets::content(const EmbeddedAsset& asset) const {
    // std::less gives a total order even for pointers into unrelated arrays, which a plain `<`
    // does not promise.
    const std::less<const EmbeddedAsset*> before;
    const bool in_table = !before(&asset, table_.data()) && before(&asset, table_.data() + table_.size());
    if (!in_table) {
        auto bytes = decompress(asset);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        return std::make_shared<const std::string>(std::move(*bytes));
    }
    return contents_.get()[static_cast<std::size_t>(&asset - table_.data())];
}

std::string_view mime_type(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> types{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".svg", "image/svg+xml"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".txt", "text/plain"},
    }};
    // No extension here is a suffix of another, so their order does not matter. Case does:
    // "/a.PNG" gets the fallback type.
    for (const auto& [extension, type] : types) {
        if (path.ends_with(extension)) return type;
    }
    return "application/octet-stream";
}

}  // namespace app_lib::platform
