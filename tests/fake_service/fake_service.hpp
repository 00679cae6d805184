// FakeService: an in-process stand-in for the service's API and its blob
// storage, for tests. It listens on 127.0.0.1 only, on a free port, and is
// ready when constructed.
//
// Every request is recorded (method, target, headers, body), checked against
// the client's wire rules and the request shape of its endpoint
// (violations(), which a test expects to be empty),
// then answered by, in order: the first armed scripted rule (script()), the
// storage for /storage/ URLs, the endpoint handler registered with serve()
// (the stateful endpoints of handlers.hpp are registered from the start),
// or 404 {"detail":{"type":"unknown-endpoint"}}.
//
// Sign-in controls (model()): last_code(email) reads the code mailed last;
// add_protected_user(email, sealed_master_secret(secret, password)) seeds an
// account whose login answers a protected secret; set_edition sets what
// user/account-info answers; script() delays or replaces any answer.
//
// Connections are kept alive (the client pools them); 16 worker threads (unless set) serve
// them, so a delayed answer starves nothing. Stopping wakes pending delays.
#pragma once

#include "tests/fake_service/exchange.hpp"
#include "tests/fake_service/model.hpp"
#include "tests/fake_service/script.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vantro_test {

class ControlApi;

class FakeService {
public:
    // The handler of one API endpoint. Runs on a server thread, without any
    // lock held; reaches the state through the model's methods.
    using EndpointHandler = std::function<Reply(const RecordedRequest&, ServiceModel&)>;

    struct Options {
        // The API lives below this path ("" or "/api/v1"); requests outside it
        // are violations. Lets tests see how the client joins URLs.
        std::string api_prefix;
        // Checks the body of every call to a known endpoint against the
        // endpoint's request shape (endpoints.hpp), reporting breaches as
        // violations. Off only for tests of the transport itself, which send
        // arbitrary bodies.
        bool check_bodies = true;
        // Serves the control API of control_api.hpp below /__test/ (the
        // standalone fake for tests in other processes).
        bool control_api = false;
        // Threads serving connections. Each kept-alive connection holds one
        // while it lasts, so several programs with pooled connections and
        // pending control waits need more than one test's client does.
        std::size_t worker_threads = 16;
    };

    FakeService();
    explicit FakeService(Options options);
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string origin() const;
    // origin + API prefix + "/": what a client is configured with.
    std::string api_base_url() const;

    void script(Rule rule);
    std::vector<std::string> unused_rules() const;

    // Registers (or replaces) the handler of `method` on `endpoint` (a leading
    // "/" is ignored).
    void serve(std::string method, std::string endpoint, EndpointHandler handler);

    ServiceModel& model() { return *model_; }
    const ServiceModel& model() const { return *model_; }

    std::vector<RecordedRequest> requests() const { return model_->requests(); }
    std::vector<RecordedRequest> requests(std::string_view endpoint) const;
    std::size_t count(std::string_view endpoint) const { return requests(endpoint).size(); }
    std::vector<std::string> violations() const { return model_->violations(); }
    [[nodiscard]] bool wait_for(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) const {
        return model_->wait_for(predicate, timeout);
    }

    // A full pre-signed URL for an object of the storage.
    std::string presign_put(const std::string& object, std::int64_t ticket, std::int64_t expires_at);
    std::string presign_get(const std::string& object, std::int64_t ticket, std::int64_t expires_at);

    // Stops listening, wakes delays, waits for the server thread. Idempotent.
    void stop();

private:
    struct Server;
    Options options_;
    std::unique_ptr<ServiceModel> model_;
    RuleBook rules_;
    mutable std::mutex handlers_mutex_;
    std::map<std::pair<std::string, std::string>, EndpointHandler> handlers_;
    std::unique_ptr<Server> server_;
    std::unique_ptr<ControlApi> control_;  // with Options::control_api
    int port_ = -1;

    friend struct Dispatcher;
};

}  // namespace vantro_test
