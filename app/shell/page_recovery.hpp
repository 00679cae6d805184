// What the shell does when a page's web process ends under it (it crashed,
// the system killed it for memory, a full disk broke it): the window would
// stay blank, so the page is loaded again, but at most a few times a minute,
// lest a page that brings its process down at once keeps the machine busy.
// Past that the window shows a plain message instead.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string_view>

namespace app_lib::shell {

class ReloadBudget {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t default_reloads = 3;
    static constexpr std::chrono::seconds default_window{60};

    explicit ReloadBudget(std::size_t reloads = default_reloads, Clock::duration window = default_window)
        : reloads_(reloads), window_(window) {}

    // Whether a web process that ended at `now` may have its page loaded
    // again: yes while fewer than `reloads` reloads were granted within the
    // `window` before `now`. A granted reload counts from `now`.
    [[nodiscard]] bool take(Clock::time_point now);

private:
    std::size_t reloads_;
    Clock::duration window_;
    std::deque<Clock::time_point> granted_;
};

// The message shown in place of the page once the budget is spent, in the
// interface language (en, fr, nl; anything else reads as English).
[[nodiscard]] std::string_view page_failed_text(std::string_view language);

}  // namespace app_lib::shell
