// A shell for code that must never ask the shell anything: registering the
// command table, reading a call's arguments. Any call goes to `asked`, which
// does not return (it names the broken promise and ends the process).
#pragma once

#include "app/shell/app_handle.hpp"

namespace app_lib::shell {

// An AppHandle whose overrides all end in fail. It suits code that must be handed some AppHandle
// but has no reason to use it: a call that reaches the shell after all ends the process on the
// spot instead of getting a made-up value. The function pointer is its only state.
class UnaskedShell final : public AppHandle {
public:
    using Asked = void (*)();
    // asked must point to a function; it is called unchecked when an override runs.
    explicit UnaskedShell(Asked asked) : asked_(asked) {}

    // Needs no return statement: fail is [[noreturn]], so control does not reach the end of the
    // body. The same holds for the other overrides with a result, references included.
    std::span<const std::string> launch_arguments() const override { fail(); }
    void show_main_window() override { fail(); }
    void hide_main_window() override { fail(); }
    bool main_window_visible() const override { fail(); }
    void set_main_window_title(std::string_view) override { fail(); }
    std::expected<void, std::string> open_page_window(std::string_view, std::string_view) override { fail(); }
    void emit(std::string_view, std::string) override { fail(); }
    std::shared_ptr<vantro_core::EventSink> event_sink() override { fail(); }
    std::expected<void, std::string> create_tray(std::string_view) override { fail(); }
    std::expected<void, std::string> refresh_tray_menu(std::string_view) override { fail(); }
    std::expected<bool, std::string> register_desktop_entries() override { fail(); }
    std::string system_language() const override { fail(); }
    void set_page_file_roots(PageFileRoots) override { fail(); }
    void allow_page_file_paths(std::span<const std::filesystem::path>) override { fail(); }
    const PageFileScope& page_file_scope() const override { fail(); }
    bool write_clipboard_image(int, int, std::vector<std::uint8_t>) override { fail(); }
    std::expected<void, std::string> open_path(const std::filesystem::path&) override { fail(); }
    std::expected<void, TrashError> move_to_trash(const std::filesystem::path&) override { fail(); }
    void show_message(std::string_view, MessageDialog, std::function<void(bool)>) override { fail(); }
    // fail comes before any use of the callback, so the callback is never run.
    void choose_paths(std::string_view, FileChooser, std::function<void(std::vector<std::filesystem::path>)>) override {
        fail();
    }
    void read_clipboard_text(std::function<void(std::expected<std::string, std::string>)>) override { fail(); }
    std::expected<void, std::string> set_window_title(std::string_view, std::string_view) override { fail(); }
    std::expected<std::string, std::string> window_title(std::string_view) const override { fail(); }
    std::expected<void, std::string> start_drag(std::string_view, const nlohmann::json&,
                                                const CallChannels&) override {
        fail();
    }
    logs::ItemRevealer& item_revealer() override { fail(); }
    updater::UpdateHost& update_host() override { fail(); }

private:
    // const, so that const overrides such as system_language can call it too.
    [[noreturn]] void fail() const {
        asked_();
        // Backs the [[noreturn]] above: returning from such a function is undefined behaviour.
        std::abort();  // `asked` promised not to return
    }

    // A plain function pointer, so a lambda fits only when it captures nothing.
    Asked asked_;
};

}  // namespace app_lib::shell
