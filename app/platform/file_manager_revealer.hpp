// Shows an item in the file manager: its D-Bus interface
// org.freedesktop.FileManager1 (ShowItems) when it answers, else the item's
// folder opened in the system's default handler.
#pragma once

#include "app/logs/log_files.hpp"

namespace app_lib::platform {

class FileManagerRevealer final : public logs::ItemRevealer {
public:
    std::expected<void, std::string> reveal(const std::filesystem::path& item) override;
    // The same with the file manager's call answered on the main loop: the
    // page's reveal_logs runs on the main thread and must not wait for it.
    void reveal_async(const std::filesystem::path& item, Revealed done) override;
};

}  // namespace app_lib::platform
