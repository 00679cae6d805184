#include "app/shell/page_files.hpp"

#include <algorithm>
#include <system_error>

namespace app_lib::shell {
namespace {

// The path with every link resolved; empty when it does not exist.
std::filesystem::path resolved(const std::filesystem::path& path) {
    if (path.empty()) return {};
    std::error_code ec;
    auto result = std::filesystem::canonical(path, ec);
    return ec ? std::filesystem::path{} : result;
}

bool strictly_below(const std::filesystem::path& path, const std::filesystem::path& root) {
    if (root.empty()) return false;
    auto [root_end, path_at] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return root_end == root.end() && path_at != path.end();
}

}  // namespace

void PageFileScope::set_roots(std::filesystem::path app_storage, std::filesystem::path download_root) {
    std::lock_guard lock(mutex_);
    app_storage_ = std::move(app_storage);
    download_root_ = std::move(download_root);
}

void PageFileScope::allow(std::span<const std::filesystem::path> handed_out) {
    std::lock_guard lock(mutex_);
    for (const auto& path : handed_out) {
        if (path.is_absolute()) handed_out_.insert(path.lexically_normal());
    }
}

bool PageFileScope::may_read(const std::filesystem::path& requested) const {
    if (!requested.is_absolute()) return false;
    auto real = resolved(requested);
    std::error_code ec;
    if (real.empty() || !std::filesystem::is_regular_file(real, ec)) return false;
    std::filesystem::path storage, downloads;
    {
        std::lock_guard lock(mutex_);
        if (handed_out_.contains(requested.lexically_normal()) || handed_out_.contains(real)) return true;
        storage = app_storage_;
        downloads = download_root_;
    }
    return strictly_below(real, resolved(storage)) || strictly_below(real, resolved(downloads));
}

}  // namespace app_lib::shell
