/*
 * Writes freedesktop entries for the program and registers one with GIO as the link handler.
 * desktop_entry_text builds the text, write_entry puts it in place, and make_default_link_handler
 * loads the entry from disk, so the file has to exist first. register_installed_program takes the
 * other route: it looks for the entry of an install, makes that one the handler and writes just
 * the autostart entry.
 */
#include "app/platform/desktop_entries.hpp"

#include "app/config/app_config.hpp"
#include "app/paths/app_paths.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <fstream>

namespace app_lib::platform {
namespace {

// A value of the string type: backslash and control characters escaped, so
// that no path can end its line and start a key of its own.
std::string string_value(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

// Quotes an Exec argument as the desktop entry rules ask: inside double
// quotes, with ", `, $ and \ escaped and % doubled, then written as a value
// of the string type (which doubles each "\" again).
std::string exec_quoted(std::string_view argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        // Escapes here are doubled later by string_value: a$b becomes "a\$b" in quotes and is
        // stored as "a\\$b". A percent sign is doubled so that it is not read as a field code: %1
        // becomes %%1.
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    return string_value(quoted + "\"");
}

std::string entry_name() { return std::string(config::identifier) + ".desktop"; }

// Unlike data_folder, this does not fail without HOME, since g_get_home_dir falls back to the user
// database.
std::filesystem::path xdg_folder(const char* variable, const char* below_home) {
    const char* value = g_getenv(variable);
    if (value != nullptr && g_path_is_absolute(value)) return value;
    return std::filesystem::path(g_get_home_dir()) / below_home;
}

std::expected<std::filesystem::path, std::string> write_entry(const std::filesystem::path& folder,
                                                              const std::string& text) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(folder.string() + ": " + ec.message());
    auto file = folder / entry_name();
    // The text goes to a temporary file in the same folder, so the rename stays within one file
    // system and replaces the old entry in one step; a desktop reading it meets the old or the new
    // entry, not half of one.
    auto temporary = folder / (entry_name() + ".new");
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << text;
        // Closing before the test flushes the buffer, so a full disk shows up in the stream's
        // state instead of passing unnoticed.
        out.close();
        if (!out) return std::unexpected(temporary.string() + ": cannot write");
    }
    std::filesystem::rename(temporary, file, ec);
    if (ec) return std::unexpected(file.string() + ": " + ec.message());
    return file;
}

// Makes the entry in `file` the default handler of vantro: links.
std::expected<void, std::string> make_default_link_handler(const std::filesystem::path& file) {
    // GIO returns null for an entry it cannot load, and also when the program that the entry names
    // is not found.
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
    if (info == nullptr) return std::unexpected(file.string() + ": not a usable desktop entry");
    GError* error = nullptr;
    std::string type = "x-scheme-handler/" + std::string(config::deep_link_scheme);
    bool made = g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), &error);
    g_object_unref(info);
    if (!made) {
        // The message is copied into a string before g_error_free releases it.
        std::string message = error != nullptr ? error->message : "unknown error";
        if (error != nullptr) g_error_free(error);
        return std::unexpected("cannot make the program the handler of vantro: links: " + message);
    }
    return {};
}

}  // namespace

// The argument goes into Exec unquoted, because a quoted %u would not be expanded as a field code;
// callers must pass text already fit for an Exec line. TryExec holds a bare path, so it gets
// string escaping but no quotes.
std::string desktop_entry_text(const std::filesystem::path& executable, std::string_view argument, bool url_handler) {
    std::string text = "[Desktop Entry]\nType=Application\nName=" + std::string(config::product_name) +
                       "\nExec=" + exec_quoted(executable.string()) + " " + std::string(argument) +
                       "\nTryExec=" + string_value(executable.string()) + "\nTerminal=false\n";
    if (url_handler) {
        text += "MimeType=x-scheme-handler/" + std::string(config::deep_link_scheme) + ";\nNoDisplay=true\n";
    }
    return text;
}

std::expected<void, std::string> install_deep_link_entry(const std::filesystem::path& executable) {
    auto folder = xdg_folder("XDG_DATA_HOME", ".local/share") / "applications";
    auto file = write_entry(folder, desktop_entry_text(executable, "%u", true));
    if (!file) return std::unexpected(file.error());
    return make_default_link_handler(*file);
}

std::expected<void, std::string> install_autostart_entry(const std::filesystem::path& executable) {
    auto folder = xdg_folder("XDG_CONFIG_HOME", ".config") / "autostart";
    auto file = write_entry(folder, desktop_entry_text(executable, config::hidden_option, false));
    if (!file) return std::unexpected(file.error());
    return {};
}

std::optional<std::filesystem::path> installed_desktop_entry(const std::filesystem::path& executable) {
    auto folder = executable.parent_path();
    // For /usr/bin/vantro the prefix is /usr, and the entry is looked for in
    // /usr/share/applications.
    if (folder.filename() != "bin") return std::nullopt;
    auto entry = folder.parent_path() / "share" / "applications" / entry_name();
    std::error_code ec;
    // With the error code overload an unreadable folder counts as not installed instead of
    // throwing.
    if (!std::filesystem::is_regular_file(entry, ec)) return std::nullopt;
    return entry;
}

std::expected<bool, std::string> register_installed_program(const std::filesystem::path& executable) {
    auto entry = installed_desktop_entry(executable);
    if (!entry) return false;
    // The handler is set first, and a failure there returns before the autostart entry is written.
    // If the autostart step fails instead, the handler stays set.
    if (auto handler = make_default_link_handler(*entry); !handler) return std::unexpected(handler.error());
    if (auto autostart = install_autostart_entry(executable); !autostart) return std::unexpected(autostart.error());
    return true;
}

}  // namespace app_lib::platform
