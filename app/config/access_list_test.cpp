/*
 * Checks the access list from three sides: the shape of the table, the verdict on single calls,
 * and the command each key resolves to. The expected counts and the expected key-to-command map
 * are written out here by hand, apart from the table, so a change to the table fails until it is
 * repeated here on purpose. All calls are judged against two made-up root folders, which need not
 * exist because the check works on the path text alone.
 */
#include "app/config/access_list.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>

namespace {

using app_lib::config::check_service_call;
using app_lib::config::granted_command_keys;
using app_lib::config::implemented_command_keys;
using app_lib::config::resolve_service_call;
using app_lib::config::service_keys;
using app_lib::config::ServiceCommand;
using app_lib::config::ScopeRoots;
using app_lib::config::ServiceCall;

// Both are absolute in POSIX form, which the scope check requires of a root; on a system where
// they are not absolute, no path would be in scope.
const ScopeRoots roots{"/home/ann", "/opt/vantro"};

TEST(AccessList, GrantsTheFixedKeysOfFifteenServicesInByteOrder) {
    auto keys = granted_command_keys();
    EXPECT_EQ(keys.size(), 123u);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    // adjacent_find only sees equal neighbours, which is enough to find any duplicate because the
    // line above has shown the keys to be sorted.
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
    std::map<std::string, int> per_service;
    for (auto key : keys) {
        ASSERT_TRUE(key.starts_with("plugin:")) << key;
        auto bar = key.find('|');
        ASSERT_NE(bar, std::string_view::npos) << key;
        // Cuts out the service name between "plugin:", which is 7 characters long, and the bar. In
        // "plugin:fs|open" the bar is at 9, so two characters from position 7 give "fs".
        ++per_service[std::string(key.substr(7, bar - 7))];
    }
    // The fifteen counts add up to 123, the size checked above. Moving a key from one service to
    // another keeps the total but still fails here, and so does a service that is missing or new.
    std::map<std::string, int> expected{{"app", 8},   {"clipboard-manager", 1}, {"deep-link", 1}, {"dialog", 3},
                                        {"drag", 1},  {"event", 4},  {"fs", 17},   {"http", 5},
                                        {"image", 5}, {"menu", 22},  {"path", 8},  {"resources", 1},
                                        {"tray", 12}, {"webview", 5}, {"window", 30}};
    EXPECT_EQ(per_service, expected);
    // Every implemented command is granted, so nothing implemented escapes the list.
    auto implemented = implemented_command_keys();
    // binary_search below needs the granted keys in order, which is checked above; this line
    // checks that leaving out the unimplemented keys kept their order.
    EXPECT_TRUE(std::is_sorted(implemented.begin(), implemented.end()));
    for (auto key : implemented) EXPECT_TRUE(std::binary_search(keys.begin(), keys.end(), key)) << key;
}

// One call and its verdict. The first three values after the name, and the paths, are passed on
// unchanged as a ServiceCall; the name only labels a failure.
struct CallCase {
    const char* name;
    std::string_view key;
    std::string_view window;
    bool local;
    std::vector<std::filesystem::path> paths;
    std::string error;  // empty: allowed
};

TEST(AccessList, DecidesEachCallByKeyWindowOriginAndScope) {
    // Most rows change one thing about an otherwise acceptable call, so a failure points at a
    // single rule. The fs write_file and remove rows name a path inside home to show that the key
    // alone refuses them, and the mkdir row shows that "not found" is answered for a path in scope
    // too.
    const std::vector<CallCase> cases = {
        {"granted and implemented", "plugin:window|set_title", "main", true, {}, ""},
        {"app version", "plugin:app|version", "main", true, {}, ""},
        {"window show is not granted", "plugin:window|show", "main", true, {},
         "Command plugin:window|show not allowed by ACL"},
        {"window close", "plugin:window|close", "main", true, {}, "Command plugin:window|close not allowed by ACL"},
        {"window set_size", "plugin:window|set_size", "main", true, {},
         "Command plugin:window|set_size not allowed by ACL"},
        {"another window", "plugin:window|set_title", "other", true, {},
         "Command plugin:window|set_title not allowed by ACL"},
        {"a window label that only starts like main", "plugin:app|name", "main2", true, {},
         "Command plugin:app|name not allowed by ACL"},
        {"another origin in main", "plugin:app|name", "main", false, {}, "Command plugin:app|name not allowed by ACL"},
        {"opener is never granted", "plugin:opener|open_url", "main", true, {},
         "Command plugin:opener|open_url not allowed by ACL"},
        {"updater check", "plugin:updater|check", "main", true, {}, "Command plugin:updater|check not allowed by ACL"},
        {"log service", "plugin:log|log", "main", true, {}, "Command plugin:log|log not allowed by ACL"},
        {"autostart", "plugin:autostart|enable", "main", true, {}, "Command plugin:autostart|enable not allowed by ACL"},
        {"fs write_file", "plugin:fs|write_file", "main", true, {"/home/ann/a"},
         "Command plugin:fs|write_file not allowed by ACL"},
        {"fs remove", "plugin:fs|remove", "main", true, {"/home/ann/a"}, "Command plugin:fs|remove not allowed by ACL"},
        {"key as called, other case", "plugin:App|Version", "main", true, {},
         "Command plugin:App|Version not allowed by ACL"},
        {"scope key names no command", "plugin:fs|scope-app-index", "main", true, {},
         "Command plugin:fs|scope-app-index not found"},
        {"granted, not implemented", "plugin:menu|popup", "main", true, {}, "Command plugin:menu|popup not found"},
        {"fs mkdir granted but we never write", "plugin:fs|mkdir", "main", true, {"/home/ann/new"},
         "Command plugin:fs|mkdir not found"},
        {"read below home", "plugin:fs|read_file", "main", true, {"/home/ann/Pictures/a.jpg"}, ""},
        {"the home folder itself", "plugin:fs|read_dir", "main", true, {"/home/ann"}, ""},
        {"below the resource folder", "plugin:fs|read_file", "main", true, {"/opt/vantro/share/x"}, ""},
        {"elsewhere", "plugin:fs|read_file", "main", true, {"/etc/passwd"}, "forbidden path: /etc/passwd"},
        {"a sibling sharing the prefix", "plugin:fs|read_file", "main", true, {"/home/anna/x"},
         "forbidden path: /home/anna/x"},
        {"dot-dot out of home", "plugin:fs|read_file", "main", true, {"/home/ann/../bob/x"},
         "forbidden path: /home/ann/../bob/x"},
        {"relative path", "plugin:fs|stat", "main", true, {"Pictures/a.jpg"}, "forbidden path: Pictures/a.jpg"},
        {"one path of two outside", "plugin:fs|exists", "main", true, {"/home/ann/a", "/tmp/b"},
         "forbidden path: /tmp/b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The aggregate is filled by position, so the order here has to follow the fields of
        // ServiceCall: key, window, origin, paths.
        auto answer = check_service_call(ServiceCall{c.key, c.window, c.local, c.paths}, roots);
        if (c.error.empty()) {
            // The streamed error text is evaluated only when the expectation fails, that is, when
            // the answer really holds an error.
            EXPECT_TRUE(answer.has_value()) << answer.error();
        } else {
            // ASSERT and not EXPECT, because reading the error of an answer that holds a value
            // would be undefined.
            ASSERT_FALSE(answer.has_value());
            EXPECT_EQ(answer.error(), c.error);
        }
    }
}

// The one table that the checks and the shell's dispatch both read: each key
// the shell implements resolves to what the shell runs for it, every other
// granted key answers "not found", and a key outside the table is refused.
TEST(AccessList, ResolvesEachGrantedKeyToWhatTheShellRuns) {
    using enum ServiceCommand;
    // Lists the 27 implemented keys. A command newly implemented in the table must be added here
    // as well, or the loop below reports its key as one that should answer "not found".
    const std::map<std::string_view, ServiceCommand> implemented = {
        {"plugin:app|identifier", app_identifier},
        {"plugin:app|name", app_name},
        {"plugin:app|version", app_version},
        {"plugin:clipboard-manager|read_text", clipboard_read_text},
        {"plugin:deep-link|get_current", deep_link_current},
        {"plugin:dialog|message", dialog_message},
        {"plugin:dialog|open", dialog_open},
        {"plugin:dialog|save", dialog_save},
        {"plugin:drag|start_drag", drag_start},
        {"plugin:event|emit", event_emit},
        {"plugin:event|emit_to", event_emit},
        {"plugin:event|listen", event_listeners},
        {"plugin:event|unlisten", event_listeners},
        {"plugin:fs|exists", fs_read},
        {"plugin:fs|fstat", fs_read},
        {"plugin:fs|lstat", fs_read},
        {"plugin:fs|open", fs_read},
        {"plugin:fs|read", fs_read},
        {"plugin:fs|read_dir", fs_read},
        {"plugin:fs|read_file", fs_read},
        {"plugin:fs|read_text_file", fs_read},
        {"plugin:fs|seek", fs_read},
        {"plugin:fs|stat", fs_read},
        {"plugin:path|dirname", path_dirname},
        {"plugin:resources|close", resources_close},
        {"plugin:window|set_title", window_set_title},
        {"plugin:window|title", window_title},
    };
    auto table = service_keys();
    auto granted = granted_command_keys();
    // The loop indexes both spans with one counter, so a difference in length has to end the test
    // before it starts.
    ASSERT_EQ(table.size(), granted.size());
    std::size_t resolved_count = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i].key);
        EXPECT_EQ(table[i].key, granted[i]);
        // Each key gets the same correct window, origin and in-scope path, so the only thing left
        // to decide the outcome is the table entry. For keys outside the fs service the path is
        // not looked at.
        auto resolved = resolve_service_call(ServiceCall{table[i].key, "main", true, {"/home/ann/a"}}, roots);
        if (auto expected = implemented.find(table[i].key); expected != implemented.end()) {
            ASSERT_TRUE(resolved.has_value()) << resolved.error();
            EXPECT_EQ(*resolved, expected->second);
            ++resolved_count;
        } else {
            ASSERT_FALSE(resolved.has_value());
            EXPECT_EQ(resolved.error(), fmt::format("Command {} not found", table[i].key));
        }
    }
    // The loop only visits keys that are in the table. A key listed in the map but absent from the
    // table would go unnoticed there, and shows up here as a count that is too low.
    EXPECT_EQ(resolved_count, implemented.size());
    // Ties the derived array to the same map, so the list of implemented keys and the resolved
    // commands agree in number.
    EXPECT_EQ(implemented_command_keys().size(), implemented.size());

    // The dialog service has granted keys, but this command is not among them. The search stops at
    // a neighbouring key, and the answer must be the refusal and not that neighbour's command.
    auto unknown = resolve_service_call(ServiceCall{"plugin:dialog|ask", "main", true, {}}, roots);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error(), "Command plugin:dialog|ask not allowed by ACL");
}

}  // namespace
