// vantro_fake_service as the end-to-end harness starts it: the port on its
// first line of stdout, serving until its stdin closes, then exit 0.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <string>
#include <vector>

extern char** environ;

namespace fake_service_binary_test {

using Json = nlohmann::json;

// The fake as a child process: our ends of its stdin and stdout.
class FakeProcess {
public:
    explicit FakeProcess(std::vector<std::string> arguments) {
        int to_child[2];
        int from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
        arguments.insert(arguments.begin(), VANTRO_FAKE_SERVICE_PATH);
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        const int spawned = ::posix_spawn(&pid_, argv.front(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_child[0]);
        ::close(from_child[1]);
        stdin_ = to_child[1];
        stdout_ = from_child[0];
        if (spawned != 0) {
            ADD_FAILURE() << "posix_spawn: " << std::strerror(spawned);
            pid_ = -1;
        }
    }
    ~FakeProcess() {
        close_stdin();
        if (stdout_ >= 0) ::close(stdout_);
        if (pid_ > 0) (void)wait();
    }
    FakeProcess(const FakeProcess&) = delete;
    FakeProcess& operator=(const FakeProcess&) = delete;

    // Everything up to the first newline of its stdout (or its end).
    std::string first_line() const {
        std::string line;
        char c = 0;
        while (::read(stdout_, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    void close_stdin() {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
    }
    // The exit status (-1 when it did not exit normally).
    int wait() {
        int status = 0;
        const pid_t ended = ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return ended > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
};

TEST(FakeServiceBinary, PrintsItsPortServesAndEndsWhenStdinCloses) {
    FakeProcess fake({"--first-organisation-id", "3"});
    const std::string line = fake.first_line();
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.find_first_not_of("0123456789"), std::string::npos) << line;
    const int port = std::stoi(line);

    httplib::Client http("127.0.0.1", port);
    auto violations = http.Get("/__test/violations");
    ASSERT_TRUE(violations);
    EXPECT_EQ(violations->status, 200);
    EXPECT_EQ(violations->body, "[]");
    auto organisation = http.Post("/__test/organisations", R"({"name":"First"})", "application/json");
    ASSERT_TRUE(organisation);
    EXPECT_EQ(Json::parse(organisation->body), (Json{{"id", 3}}));
    // The service's own endpoints answer too.
    auto unknown = http.Post("/user/account-info", "", "application/json");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);

    // A wait that is pending when stdin closes ends instead of holding the
    // process for its timeout.
    auto waited = std::async(std::launch::async, [port] {
        httplib::Client waiter("127.0.0.1", port);
        waiter.set_read_timeout(120, 0);
        auto answer = waiter.Post("/__test/wait", R"({"path":"/never","timeout_ms":600000})", "application/json");
        return answer ? answer->status : 0;
    });
    // The wait is logged nowhere; a second request on another connection
    // shows the server still answers while it waits.
    httplib::Client again("127.0.0.1", port);
    auto requests = again.Get("/__test/requests");
    ASSERT_TRUE(requests);
    EXPECT_EQ(Json::parse(requests->body).size(), 1u);  // the account-info call

    fake.close_stdin();
    EXPECT_EQ(fake.wait(), 0);
    const int wait_status = waited.get();
    EXPECT_TRUE(wait_status == 503 || wait_status == 0) << wait_status;  // 0: closed before it was read
}

// make run shows a person the code of the address they typed from this line.
TEST(FakeServiceBinary, PrintMailWritesEachCodeMailedAfterThePort) {
    FakeProcess fake({"--print-mail"});
    const std::string port = fake.first_line();
    ASSERT_EQ(port.find_first_not_of("0123456789"), std::string::npos) << port;
    httplib::Client http("127.0.0.1", std::stoi(port));
    const httplib::Headers headers = {{"rid", "passwordless"}, {"st-auth-mode", "header"}};
    for (const char* address : {"ann@example.org", "bob@example.org"}) {
        auto sent = http.Post("/auth/signinup/code", headers, Json{{"email", address}}.dump(), "application/json");
        ASSERT_TRUE(sent);
        ASSERT_EQ(sent->status, 200);
        auto code = http.Get(std::string("/__test/outbox?email=") + httplib::detail::encode_query_param(address));
        ASSERT_TRUE(code);
        EXPECT_EQ(fake.first_line(),
                  std::string("sign-in code for ") + address + ": " + Json::parse(code->body).at("code").get<std::string>());
    }
    fake.close_stdin();
    EXPECT_EQ(fake.wait(), 0);
}

TEST(FakeServiceBinary, RefusesUnknownArguments) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--port", "1"}, {"--first-organisation-id"}, {"--first-organisation-id", "three"}}) {
        FakeProcess fake(arguments);
        EXPECT_EQ(fake.first_line(), "");
        EXPECT_EQ(fake.wait(), 2) << arguments.front();
    }
}

}  // namespace fake_service_binary_test
