/*
 * Runs AppShellHost against RecordingApp, one object that implements the app handle, the item
 * revealer and the update host, so no desktop is needed. What the tests look at is kept in its
 * public fields. The first test opens a database in a temporary folder and follows the language
 * and the folders from there to the shell; the second needs no database and checks plain
 * forwarding.
 */
#include "app/shell/app_shell_host.hpp"

#include "app/logs/log_files.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace app_lib::shell {
namespace {

// Records what the set-up hook's host asks of the shell.
class RecordingApp final : public AppHandle, public logs::ItemRevealer, public updater::UpdateHost {
public:
    std::string system_name = "C";
    // Returned unchanged by register_desktop_entries, so a test can set an error here and expect
    // the same text from the host.
    std::expected<bool, std::string> entries_result = true;
    // One entry for each create_tray call, in order, so a missing or repeated call fails the
    // comparison as well as a wrong language.
    std::vector<std::string> tray_languages;
    // Empty until set_page_file_roots is called, which tells "never called" apart from "called
    // with empty paths".
    std::optional<PageFileRoots> roots;
    shell::PageFileScope scope;
    std::string title;
    int shown = 0;
    int entries_registered = 0;

    std::span<const std::string> launch_arguments() const override { return {}; }
    void show_main_window() override { ++shown; }
    void hide_main_window() override {}
    // Derived from the count of shows; hiding changes nothing, so it stays true after the first
    // show.
    bool main_window_visible() const override { return shown > 0; }
    void set_main_window_title(std::string_view text) override { title = text; }
    void emit(std::string_view, std::string) override {}
    std::shared_ptr<vantro_core::EventSink> event_sink() override { return nullptr; }
    std::expected<void, std::string> create_tray(std::string_view language) override {
        // Copies the text, because the view points into a string local to the host's create_tray
        // and dangles once that returns.
        tray_languages.emplace_back(language);
        return {};
    }
    std::expected<void, std::string> refresh_tray_menu(std::string_view) override { return {}; }
    std::expected<bool, std::string> register_desktop_entries() override {
        ++entries_registered;
        return entries_result;
    }
    std::string system_language() const override { return system_name; }
    void set_page_file_roots(PageFileRoots given) override { roots = std::move(given); }
    void allow_page_file_paths(std::span<const std::filesystem::path>) override {}
    const shell::PageFileScope& page_file_scope() const override { return scope; }
    bool write_clipboard_image(int, int, std::vector<std::uint8_t>) override { return false; }
    std::expected<void, std::string> open_page_window(std::string_view, std::string_view) override { return {}; }
    std::expected<void, std::string> open_path(const std::filesystem::path&) override { return {}; }
    std::expected<void, TrashError> move_to_trash(const std::filesystem::path&) override { return {}; }
    void show_message(std::string_view, MessageDialog, std::function<void(bool)>) override {}
    void choose_paths(std::string_view, FileChooser,
                      std::function<void(std::vector<std::filesystem::path>)>) override {}
    void read_clipboard_text(std::function<void(std::expected<std::string, std::string>)>) override {}
    std::expected<void, std::string> set_window_title(std::string_view, std::string_view) override { return {}; }
    std::expected<std::string, std::string> window_title(std::string_view) const override { return title; }
    std::expected<void, std::string> start_drag(std::string_view, const nlohmann::json&,
                                                const shell::CallChannels&) override {
        return {};
    }
    logs::ItemRevealer& item_revealer() override { return *this; }
    // Returning this object itself lets a test compare the host's pointer with the address of app.
    updater::UpdateHost& update_host() override { return *this; }

    // ItemRevealer
    std::expected<void, std::string> reveal(const std::filesystem::path&) override { return {}; }
    // UpdateHost
    std::filesystem::path executable() const override { return {}; }
    std::vector<std::string> arguments() const override { return {}; }
    // Overrides UpdateHost's non-const function, while the const one above is AppHandle's. On a
    // non-const RecordingApp a plain call picks this one, which ignores shown.
    std::expected<bool, std::string> main_window_visible() override { return false; }
    void stop_sync_engine() override {}
    void release_bus_name() override {}
    std::expected<void, std::string> start_program(const std::filesystem::path&,
                                                   const std::vector<std::string>&) override {
        return {};
    }
    void exit_process() override {}
};

TEST(AppShellHost, TheTrayUsesTheStoredLanguageElseTheSystems) {
    vantro_test::TempDir dir;
    auto dao = vantro_core::db::front_dao::Dao::open(dir / "vantro.db", nullptr, dir / "storage");
    ASSERT_TRUE(dao.has_value());
    RecordingApp app;
    // The tray must receive "fr", so this also covers cutting the territory and encoding from the
    // system's name.
    app.system_name = "fr_BE.UTF-8";
    AppShellHost host(app);

    ASSERT_TRUE(host.create_tray().has_value());  // before manage: the system's
    // Stored through this dao but read by the host through a clone, so the second tray shows that
    // both see the same database. The system's name is still French, so "nl" can only come from
    // the stored setting.
    ASSERT_TRUE(dao->set_language("nl").has_value());
    host.manage(std::make_shared<SharedStates>(dao->clone(), vantro_core::client::Client("https://x.invalid/", {})));
    ASSERT_TRUE(host.create_tray().has_value());

    EXPECT_EQ(app.tray_languages, (std::vector<std::string>{"fr", "nl"}));
    // Must stop the test on failure, since the lines below dereference the optional.
    ASSERT_TRUE(app.roots.has_value());
    EXPECT_EQ(app.roots->app_storage, dao->app_storage_dir());
    EXPECT_TRUE(app.roots->download_root.empty());  // no local storage root configured
}

TEST(AppShellHost, PassesTheShellsAnswersThrough) {
    RecordingApp app;
    AppShellHost host(app);

    app.entries_result = std::unexpected("read-only folder");
    auto autostart = host.enable_autostart();
    ASSERT_FALSE(autostart.has_value());
    EXPECT_EQ(autostart.error(), "read-only folder");
    // Exactly one call: the host neither retries nor skips the registration after an error.
    EXPECT_EQ(app.entries_registered, 1);

    // The cast selects the UpdateHost base of app, whose address can differ from that of the whole
    // object under multiple inheritance.
    EXPECT_EQ(host.update_host().get(), static_cast<updater::UpdateHost*>(&app));
    ASSERT_TRUE(host.set_main_window_title("Vantro").has_value());
    ASSERT_TRUE(host.show_main_window().has_value());
    EXPECT_EQ(app.title, "Vantro");
    EXPECT_EQ(app.shown, 1);
}

}  // namespace
}  // namespace app_lib::shell
