#include "app/platform/desktop_entries.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

namespace app_lib::platform {
namespace {

std::string read(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(DesktopEntries, ExecQuotesThePathAsTheEntryRulesAsk) {
    EXPECT_EQ(desktop_entry_text("/opt/my apps/vantro", "%u", true),
              "[Desktop Entry]\nType=Application\nName=Vantro\nExec=\"/opt/my apps/vantro\" %u\nTerminal=false\n"
              "MimeType=x-scheme-handler/vantro;\nNoDisplay=true\n");
    EXPECT_EQ(desktop_entry_text("/home/a\"b/$x`y\\z%1/vantro", "--hidden", false),
              "[Desktop Entry]\nType=Application\nName=Vantro\n"
              "Exec=\"/home/a\\\\\"b/\\\\$x\\\\`y\\\\\\\\z%%1/vantro\" --hidden\nTerminal=false\n");
}

// Both entries land in the XDG folders, and GIO then names the program as
// the handler of vantro: links (the process's XDG folders are fixed at its
// first GLib lookup, so this test sets them first and alone).
TEST(DesktopEntries, InstallsTheLinkHandlerAndTheLoginEntry) {
    vantro_test::TempDir dir;
    ASSERT_EQ(setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1), 0);
    ASSERT_EQ(setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1), 0);
    ASSERT_EQ(setenv("XDG_DATA_DIRS", (dir / "none").c_str(), 1), 0);
    ASSERT_EQ(setenv("XDG_CONFIG_DIRS", (dir / "none").c_str(), 1), 0);
    g_reload_user_special_dirs_cache();
    // GIO accepts an entry only when its program exists.
    auto program = dir / "bin/vantro";
    std::filesystem::create_directories(program.parent_path());
    std::ofstream(program) << "#!/bin/sh\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);

    auto handler_entry = install_deep_link_entry(program);
    ASSERT_TRUE(handler_entry.has_value()) << handler_entry.error();
    ASSERT_TRUE(install_autostart_entry(program).has_value());
    EXPECT_NE(read(dir / "data/applications/com.vantro.desktop.desktop").find("Exec=\"" + program.string() + "\" %u\n"),
              std::string::npos);
    EXPECT_NE(read(dir / "config/autostart/com.vantro.desktop.desktop").find("Exec=\"" + program.string() + "\" --hidden\n"),
              std::string::npos);
    GAppInfo* handler = g_app_info_get_default_for_uri_scheme("vantro");
    ASSERT_NE(handler, nullptr);
    EXPECT_STREQ(g_app_info_get_id(handler), "com.vantro.desktop.desktop");
    g_object_unref(handler);

    // A second install (the program moved) rewrites both.
    ASSERT_TRUE(install_autostart_entry("/home/ann/bin/vantro").has_value());
    EXPECT_NE(read(dir / "config/autostart/com.vantro.desktop.desktop").find("Exec=\"/home/ann/bin/vantro\" --hidden"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "config/autostart/com.vantro.desktop.desktop.new"));
}

void write_program(const std::filesystem::path& program) {
    std::filesystem::create_directories(program.parent_path());
    std::ofstream(program) << "#!/bin/sh\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
}

// Only an installed program (<prefix>/bin beside its entry in
// <prefix>/share/applications) claims logins and links; one in a build
// folder, or in a bin folder that no install put an entry beside, touches
// nothing. (Sets the process's XDG folders first and alone, as above.)
TEST(DesktopEntries, OnlyAnInstalledProgramRegistersItself) {
    vantro_test::TempDir dir;
    ASSERT_EQ(setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1), 0);
    ASSERT_EQ(setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1), 0);
    ASSERT_EQ(setenv("XDG_DATA_DIRS", (dir / "prefix/share").c_str(), 1), 0);
    ASSERT_EQ(setenv("XDG_CONFIG_DIRS", (dir / "none").c_str(), 1), 0);
    g_reload_user_special_dirs_cache();

    for (const auto& program : {dir / "build/app/vantro", dir / "other/bin/vantro"}) {
        write_program(program);
        auto registered = register_installed_program(program);
        ASSERT_TRUE(registered.has_value()) << registered.error();
        EXPECT_FALSE(*registered) << program;
        EXPECT_EQ(installed_desktop_entry(program), std::nullopt);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "data"));
    EXPECT_FALSE(std::filesystem::exists(dir / "config"));

    auto program = dir / "prefix/bin/vantro";
    write_program(program);
    auto installed_entry = dir / "prefix/share/applications/com.vantro.desktop.desktop";
    std::filesystem::create_directories(installed_entry.parent_path());
    std::ofstream(installed_entry) << desktop_entry_text(program, "%u", true);
    EXPECT_EQ(installed_desktop_entry(program), installed_entry);

    auto registered = register_installed_program(program);
    ASSERT_TRUE(registered.has_value()) << registered.error();
    EXPECT_TRUE(*registered);
    EXPECT_NE(read(dir / "config/autostart/com.vantro.desktop.desktop").find("Exec=\"" + program.string() + "\" --hidden\n"),
              std::string::npos);
    // The installed entry is the handler; no entry of the user's shadows it.
    EXPECT_FALSE(std::filesystem::exists(dir / "data/applications/com.vantro.desktop.desktop"));
    GAppInfo* handler = g_app_info_get_default_for_uri_scheme("vantro");
    ASSERT_NE(handler, nullptr);
    EXPECT_STREQ(g_app_info_get_id(handler), "com.vantro.desktop.desktop");
    EXPECT_STREQ(g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(handler)), installed_entry.c_str());
    g_object_unref(handler);
}

}  // namespace
}  // namespace app_lib::platform
