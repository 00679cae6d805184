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
              "[Desktop Entry]\nType=Application\nName=Vantro\nExec=\"/opt/my apps/vantro\" %u\n"
              "TryExec=/opt/my apps/vantro\nTerminal=false\nMimeType=x-scheme-handler/vantro;\nNoDisplay=true\n");
    EXPECT_EQ(desktop_entry_text("/home/a\"b/$x`y\\z%1/vantro", "--hidden", false),
              "[Desktop Entry]\nType=Application\nName=Vantro\n"
              "Exec=\"/home/a\\\\\"b/\\\\$x\\\\`y\\\\\\\\z%%1/vantro\" --hidden\n"
              "TryExec=/home/a\"b/$x`y\\\\z%1/vantro\nTerminal=false\n");
}

// TryExec names the executable itself, read back by the desktop's own key
// file reader, so a desktop drops the entry once the program is gone; Exec's
// first word reads back as the same path, and no path adds a line of its own.
TEST(DesktopEntries, TryExecAndExecReadBackAsTheExecutablesPath) {
    for (std::string path : {"/usr/bin/vantro", "/opt/my apps/vantro", "/home/a\\b/vantro",
                             "/tmp/x\nExec=/bin/evil\n/vantro", "/tmp/tab\there/vantro"}) {
        SCOPED_TRACE(path);
        GKeyFile* file = g_key_file_new();
        const auto text = desktop_entry_text(path, "--hidden", false);
        ASSERT_TRUE(g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr));
        gchar* try_exec = g_key_file_get_string(file, "Desktop Entry", "TryExec", nullptr);
        ASSERT_NE(try_exec, nullptr);
        EXPECT_EQ(std::string(try_exec), path);
        gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
        ASSERT_NE(exec, nullptr);
        gchar** argv = nullptr;
        ASSERT_TRUE(g_shell_parse_argv(exec, nullptr, &argv, nullptr)) << exec;
        EXPECT_EQ(std::string(argv[0]), path);
        EXPECT_STREQ(argv[1], "--hidden");
        g_strfreev(argv);
        g_free(exec);
        gsize keys = 0;
        g_strfreev(g_key_file_get_keys(file, "Desktop Entry", &keys, nullptr));
        EXPECT_EQ(keys, 5u);
        g_free(try_exec);
        g_key_file_free(file);
    }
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
