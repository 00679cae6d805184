// vantro_fake_service: the fake service as a process of its own, for the
// end-to-end tests that drive the real program.
//
//   vantro_fake_service [--first-organisation-id N] [--print-mail]
//
// Listens on a free port of 127.0.0.1 and writes that port and a newline to
// stdout once it accepts connections; serves (with the control API of
// control_api.hpp) until its stdin closes, then exits 0. With --print-mail it
// also writes a line to stdout for every sign-in code it mails, "sign-in code
// for <address>: <code>", for a person signing in by hand (make run). Wrong
// arguments: a message on stderr and exit 2.
#include "tests/fake_service/fake_service.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string_view>

namespace {

[[nodiscard]] std::optional<std::int64_t> parse_id(std::string_view text) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Returns once stdin reaches its end or fails.
void wait_for_stdin_to_close() {
    char buffer[256];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got == 0) return;
        if (got < 0 && errno != EINTR) return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::int64_t> first_organisation_id;
    bool print_mail = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--print-mail") {
            print_mail = true;
            continue;
        }
        std::optional<std::int64_t> id;
        if (arg == "--first-organisation-id" && i + 1 < argc) {
            id = parse_id(argv[++i]);
        } else if (arg.starts_with("--first-organisation-id=")) {
            id = parse_id(arg.substr(arg.find('=') + 1));
        } else {
            fmt::print(stderr, "usage: vantro_fake_service [--first-organisation-id N] [--print-mail]\n");
            return 2;
        }
        if (!id) {
            fmt::print(stderr, "vantro_fake_service: --first-organisation-id needs an integer\n");
            return 2;
        }
        first_organisation_id = id;
    }
    // A test that stops reading our stdout must not end us mid-answer.
    std::signal(SIGPIPE, SIG_IGN);

    // Up to a few programs, each with its pooled connections, and the
    // journeys' pending waits: far more connections than one test makes.
    vantro_test::FakeService service(vantro_test::FakeService::Options{
        .api_prefix = "", .check_bodies = true, .control_api = true, .worker_threads = 64});
    if (first_organisation_id) service.model().set_next_organisation_id(*first_organisation_id);
    if (print_mail) {
        service.model().set_mail_observer([](const std::string& address, const std::string& code) {
            fmt::print("sign-in code for {}: {}\n", address, code);
            std::fflush(stdout);
        });
    }
    fmt::print("{}\n", service.port());
    std::fflush(stdout);

    wait_for_stdin_to_close();
    service.stop();
    return 0;
}
