/*
 * Runs an HTTP server on a loopback port in its own thread and passes its GET, POST and PUT
 * requests to Dispatcher::run. Control calls branch off first; any other request is turned into a
 * RecordedRequest, checked, logged and matched against the scripted rules, and the normal handling
 * answers if no rule ends it. The number from log_request() ties the later log_answer() to its
 * entry. Worker threads share the handler map under one mutex and the stop flag under another.
 */
#include "tests/fake_service/fake_service.hpp"

#include "core/base/fatal.hpp"
#include "tests/fake_service/connection_control.hpp"
#include "tests/fake_service/control_api.hpp"
#include "tests/fake_service/endpoints.hpp"
#include "tests/fake_service/handlers.hpp"
#include "tests/fake_service/wire_checks.hpp"

#include <fmt/format.h>
#include <httplib.h>
#include <sodium.h>

#include <condition_variable>
#include <limits>
#include <thread>

namespace vantro_test {

// `mutex` guards `stopping`, and `wake` is notified once it turns true. Scripted delays wait on
// this pair, so stopping ends them early.
struct FakeService::Server {
    ConnectionTrackingServer http;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
};

namespace {

// 64 MiB. The library refuses a larger request body before dispatch, so such a request is not
// logged.
constexpr std::size_t max_payload = 64u << 20;

// Headers that the server library adds to a request itself.
bool is_library_header(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

// Leaves out the content type, which goes to the library together with the body or its provider.
void set_head(const Reply& reply, httplib::Response& res) {
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
}

void write_reply(const Reply& reply, httplib::Response& res) {
    set_head(reply, res);
    if (!reply.content_type.empty()) {
        res.set_content(reply.body, reply.content_type);
    } else {
        // A 204 from Reply::no_content(), with neither type nor body, takes this branch.
        res.body = reply.body;
    }
}

void write_truncated(const action::Truncate& truncate, httplib::Response& res) {
    set_head(truncate.reply, res);
    // The provider runs after this function has returned, when the caller's reply may be gone, so
    // it shares ownership of a copy.
    auto body = std::make_shared<const std::string>(truncate.reply.body);
    // A sent_bytes beyond the body is clamped, and then nothing is cut off.
    std::size_t limit = std::min(truncate.sent_bytes, body->size());
    std::string content_type = truncate.reply.content_type.empty() ? "application/octet-stream" : truncate.reply.content_type;
    // The full size is announced. With a body of 100 bytes and sent_bytes 40, the head promises
    // 100, 40 go out, and the next call, at offset 40, returns false.
    res.set_content_provider(body->size(), content_type,
                             [body, limit](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 if (offset >= limit) return false;  // the library then drops the connection
                                 sink.write(body->data() + offset, std::min(length, limit - offset));
                                 return true;
                             });
}

void write_flood(const action::Flood& flood, httplib::Response& res) {
    set_head(flood.reply, res);
    const std::string content_type = flood.reply.content_type.empty() ? "application/octet-stream" : flood.reply.content_type;
    // One buffer of the pattern, handed out in pieces of any length.
    const std::string pattern = flood.reply.body.empty() ? std::string("x") : flood.reply.body;
    // Holds whole repeats of the pattern, at least 64 KiB of them: "abc" fills 65538 bytes.
    auto buffer = std::make_shared<std::string>();
    while (buffer->size() < (64u << 10)) *buffer += pattern;
    const std::uint64_t total = flood.body_bytes;
    auto sent = flood.sent;
    auto send = [buffer, sent, total, period = pattern.size()](std::size_t offset, std::size_t length,
                                                               httplib::DataSink& sink) {
        // Maps the offset into the first repeat, so pieces of any length join without a break.
        // With "abc", offset 65536 starts at 1 and goes on with "b".
        const std::size_t start = offset % period;
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>({length, buffer->size() - start, total - offset}));
        // A failed write returns before the count, so *sent holds only bytes the sink accepted.
        // `sent` may be null.
        if (!sink.write(buffer->data() + start, n)) return false;
        if (sent) *sent += n;
        return true;
    };
    if (flood.declare_length) {
        res.set_content_provider(static_cast<std::size_t>(total), content_type, send);
    } else {
        // Without a declared length the library can't know where the body ends, so the provider
        // must call done() itself. The check also keeps total - offset in `send` from wrapping
        // below zero.
        res.set_chunked_content_provider(content_type, [send, total](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= total) {
                sink.done();
                return true;
            }
            return send(offset, std::size_t{64} << 10, sink);
        });
    }
}

}  // namespace

// Has no state of its own; as a friend of FakeService it reaches the rules, handlers and server
// directly.
struct Dispatcher {
    static RecordedRequest record_of(const FakeService& service, const httplib::Request& req) {
        RecordedRequest r;
        r.method = req.method;
        r.target = req.target;
        // Without a "?" find() gives npos, and substr() then takes the whole target.
        r.path = req.target.substr(0, req.target.find('?'));
        for (const auto& [name, value] : req.headers) {
            if (!is_library_header(name)) r.headers.emplace_back(name, value);
        }
        r.body = req.body;
        r.remote_port = req.remote_port;
        r.storage = r.path.starts_with(BlobStorage::path_prefix);
        if (!r.storage) {
            std::string prefix = service.options_.api_prefix + "/";
            // With the prefix "/api/v1", "/api/v1/user/login" becomes "user/login". A path outside
            // the prefix keeps its leading "/" and so matches no handler, because serve() strips
            // that.
            r.endpoint = r.path.starts_with(prefix) ? r.path.substr(prefix.size()) : r.path;
        }
        if (auto authorization = r.header("Authorization")) {
            if (auto device = bearer_device(*authorization)) r.device = *device;
        }
        return r;
    }

    // The normal handling: storage, the endpoint's handler, or 404.
    static Reply handle(FakeService& service, const RecordedRequest& request) {
        if (request.storage) return service.model_->serve_storage(request);
        // Copied under the lock but called after its release, so a handler may itself call
        // serve(), and replacing it meanwhile doesn't destroy the running one.
        FakeService::EndpointHandler handler;
        {
            std::lock_guard lock(service.handlers_mutex_);
            auto found = service.handlers_.find({request.method, request.endpoint});
            if (found != service.handlers_.end()) handler = found->second;
        }
        return handler ? handler(request, *service.model_) : Reply::refusal(404, "unknown-endpoint");
    }

    static void run(FakeService& service, const httplib::Request& req, httplib::Response& res) {
        // Control calls come from the test, not from a program under test:
        // they are neither logged nor checked.
        if (service.control_ && req.path.starts_with(control_path_prefix)) {
            ControlRequest control{req.method, req.path, {}, req.body, req.remote_addr};
            for (const auto& [name, value] : req.params) control.query.emplace(name, value);
            write_reply(service.control_->handle(control), res);
            return;
        }
        RecordedRequest request = record_of(service, req);
        // Breaches are only reported; the request is still logged and answered as usual.
        for (auto& breach : protocol_violations(request)) service.model_->report_violation(std::move(breach));
        if (service.options_.check_bodies) {
            for (auto& breach : endpoint_violations(request)) service.model_->report_violation(std::move(breach));
        }
        if (!request.storage && !request.path.starts_with(service.options_.api_prefix + "/")) {
            service.model_->report_violation(fmt::format("{} {}: outside the API prefix", request.method, request.target));
        }
        // Logged before any rule or handler acts, so a delayed request is in the log while it
        // waits.
        std::uint64_t number = service.model_->log_request(request);

        // Where the search for the next rule starts. After a Delay at index 2 it resumes at 3, so
        // a delay can be followed by another action on the same request; the other actions end the
        // loop.
        std::size_t from = 0;
        while (auto fired = service.rules_.next(request, from)) {
            from = fired->index + 1;
            if (auto* delay = std::get_if<action::Delay>(&fired->action)) {
                std::unique_lock lock(service.server_->mutex);
                // Waiting releases the mutex, so many delays can run at once. The predicate sends
                // spurious wake-ups back to waiting.
                service.server_->wake.wait_for(lock, delay->duration, [&] { return service.server_->stopping; });
                continue;
            }
            // The handler's changes to the model stay, but its reply is dropped in favour of the
            // scripted one.
            if (auto* commit = std::get_if<action::CommitThenRespond>(&fired->action)) {
                (void)handle(service, request);
                write_reply(commit->reply, res);
                service.model_->log_answer(number, fired->name, commit->reply);
            } else if (std::holds_alternative<action::CommitThenClose>(fired->action)) {
                (void)handle(service, request);
                // The two ports identify the connection. The handler has already run, so the
                // client loses the answer to a call that took effect.
                service.server_->http.shut_down_connection(req.local_port, req.remote_port);
                res.status = 500;
                service.model_->log_answer(number, fired->name, std::nullopt);
            } else if (auto* respond = std::get_if<action::Respond>(&fired->action)) {
                write_reply(respond->reply, res);
                service.model_->log_answer(number, fired->name, respond->reply);
            } else if (auto* truncate = std::get_if<action::Truncate>(&fired->action)) {
                write_truncated(*truncate, res);
                service.model_->log_answer(number, fired->name, truncate->reply);
            } else if (auto* transform = std::get_if<action::TransformAnswer>(&fired->action)) {
                // The real answer is made first and then altered; the log gets the altered one.
                Reply reply = transform->transform(handle(service, request));
                write_reply(reply, res);
                service.model_->log_answer(number, fired->name, std::move(reply));
            } else if (auto* flood = std::get_if<action::Flood>(&fired->action)) {
                write_flood(*flood, res);
                // Logs the reply with a single pattern, not the repeated body, so the log doesn't
                // grow with the flood.
                service.model_->log_answer(number, fired->name, flood->reply);
            } else if (auto* cut = std::get_if<action::TruncateAnswer>(&fired->action)) {
                const action::Truncate truncated{handle(service, request), cut->sent_bytes};
                write_truncated(truncated, res);
                service.model_->log_answer(number, fired->name, truncated.reply);
            } else {
                // The remaining action cuts the connection without running the handler, so the
                // endpoint's work isn't done, unlike with CommitThenClose.
                service.server_->http.shut_down_connection(req.local_port, req.remote_port);
                res.status = 500;
                service.model_->log_answer(number, fired->name, std::nullopt);
            }
            return;
        }

        Reply reply = handle(service, request);
        // Must come before the move into the log, which empties the reply.
        write_reply(reply, res);
        service.model_->log_answer(number, "", std::move(reply));
    }
};

FakeService::FakeService() : FakeService(Options{}) {}

// Handlers and the control API are set up before the port is bound, so the first request already
// finds them. The storage origin has to wait for the bind, which decides the port.
FakeService::FakeService(Options options)
    : options_(std::move(options)), model_(std::make_unique<ServiceModel>()), server_(std::make_unique<Server>()) {
    // sodium_init() returns 1 when it has already run, so several fakes can live in one process;
    // only a negative result is a failure.
    if (sodium_init() < 0) vantro_core::impossible("fake service: libsodium failed to start");
    while (options_.api_prefix.ends_with('/')) options_.api_prefix.pop_back();

    auto& http = server_->http;
    // The library takes ownership of the queue, hence the plain new.
    http.new_task_queue = [workers = options_.worker_threads] { return new httplib::ThreadPool(workers); };
    // In effect unlimited; otherwise the library would close a pooled connection after a fixed
    // number of requests.
    http.set_keep_alive_max_count(std::numeric_limits<std::size_t>::max() / 2);
    http.set_keep_alive_timeout(5);
    http.set_tcp_nodelay(true);
    http.set_payload_max_length(max_payload);
    auto dispatch = [this](const httplib::Request& req, httplib::Response& res) { Dispatcher::run(*this, req, res); };
    // One pattern takes every path. Other methods, such as DELETE, have no route here and are
    // neither recorded nor checked.
    http.Get(".*", dispatch);
    http.Post(".*", dispatch);
    http.Put(".*", dispatch);

    serve_stateful_endpoints(*this);
    if (options_.control_api) control_ = std::make_unique<ControlApi>(*model_);

    port_ = http.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) vantro_core::impossible("fake service: cannot bind 127.0.0.1");
    model_->set_storage_origin(origin());
    server_->thread = std::thread([this] { server_->http.listen_after_bind(); });
    // The socket already accepts connections, but the library ignores stop()
    // until its loop runs: wait for that, so stopping can never be lost.
    while (!server_->http.is_running()) std::this_thread::sleep_for(std::chrono::microseconds(50));
}

FakeService::~FakeService() { stop(); }

// Delays are woken before the join, which would otherwise last as long as they do. A handler must
// not call this: the join waits for the workers, its own included.
void FakeService::stop() {
    {
        // Setting the flag under the mutex keeps a delay from testing it and then missing the
        // notification.
        std::lock_guard lock(server_->mutex);
        if (server_->stopping) return;
        server_->stopping = true;
    }
    server_->wake.notify_all();
    if (control_) control_->stop();
    server_->http.stop();
    if (server_->thread.joinable()) server_->thread.join();
}

std::string FakeService::origin() const { return fmt::format("http://127.0.0.1:{}", port_); }

std::string FakeService::api_base_url() const { return origin() + options_.api_prefix + "/"; }

void FakeService::script(Rule rule) { rules_.add(std::move(rule)); }

std::vector<std::string> FakeService::unused_rules() const { return rules_.unused(); }

void FakeService::serve(std::string method, std::string endpoint, EndpointHandler handler) {
    while (endpoint.starts_with('/')) endpoint.erase(0, 1);
    std::lock_guard lock(handlers_mutex_);
    // Assignment replaces an earlier handler, including one registered by the constructor.
    handlers_[{std::move(method), std::move(endpoint)}] = std::move(handler);
}

std::vector<RecordedRequest> FakeService::requests(std::string_view endpoint) const {
    while (endpoint.starts_with('/')) endpoint.remove_prefix(1);
    std::vector<RecordedRequest> out;
    for (auto& r : model_->requests()) {
        // Storage requests have an empty endpoint and would otherwise turn up in requests(""). The
        // whole endpoint must match, not just its start.
        if (!r.storage && r.endpoint == endpoint) out.push_back(std::move(r));
    }
    return out;
}

std::string FakeService::presign_put(const std::string& object, std::int64_t ticket, std::int64_t expires_at) {
    return origin() + model_->presign(object, StorageOp::Put, ticket, expires_at);
}

std::string FakeService::presign_get(const std::string& object, std::int64_t ticket, std::int64_t expires_at) {
    return origin() + model_->presign(object, StorageOp::Get, ticket, expires_at);
}

}  // namespace vantro_test
