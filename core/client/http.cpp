#include "core/client/http.hpp"

#include "core/base/fatal.hpp"
#include "core/client/answer_limits.hpp"
#include "core/text/url_queries.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <array>
#include <charconv>
#include <mutex>

namespace vantro_core::client {
namespace {

// Idle handles kept beyond this are closed with their connections.
constexpr std::size_t max_idle_handles = 16;

// A body announced larger than this still arrives, but its buffer grows as it
// comes instead of being set aside up front on the sender's word.
constexpr std::uint64_t max_reserved_body_bytes = std::uint64_t{256} << 20;

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = text[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// What one transfer collects through libcurl's callbacks.
struct Transfer {
    Answer answer;
    long pending_status = 0;     // status of the head being received
    bool head_complete = false;  // the final (non-1xx) head has fully arrived
    bool connected = false;      // a connection was opened or reused for the request
    std::span<const std::uint8_t> upload;  // the body, when it is not read from `source`
    BodySource* source = nullptr;
    std::uint64_t upload_size = 0;
    std::uint64_t uploaded = 0;
    bool source_failed = false;  // `source` could not give its bytes: the transfer was stopped
    const HttpSettings* settings = nullptr;
    bool masking_folded = false;  // diagnostics: the last head line was a masked credential
    const RequestCancel* cancel = nullptr;
    bool refused = false;  // `cancel` was raised before the request went out
    bool body_reserved = false;  // the body's buffer was sized from Content-Length
    std::uint64_t max_body_bytes = 0;
    bool too_large = false;  // the body passed max_body_bytes: the transfer was stopped
};

// The announced size of the body being received, when the head gave a usable one.
std::optional<std::uint64_t> announced_body_size(const Answer& answer) {
    const auto value = answer.header("Content-Length");
    if (!value) return std::nullopt;
    std::uint64_t size = 0;
    const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), size);
    if (error != std::errc() || end != value->data() + value->size()) return std::nullopt;
    return size;
}

size_t on_header(char* buffer, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::string_view line(buffer, size * count);
    if (line.starts_with("HTTP/")) {
        // A new head (after a 1xx, or the first): forget what came before.
        t.answer.headers.clear();
        t.head_complete = false;
        t.pending_status = 0;
        std::size_t space = line.find(' ');
        if (space != std::string_view::npos) {
            long status = 0;
            std::size_t i = space + 1;
            for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) status = status * 10 + (line[i] - '0');
            t.pending_status = status;
        }
    } else if (trim_blanks(line).empty()) {
        if (t.pending_status >= 200) {
            t.head_complete = true;
            t.answer.status = t.pending_status;
            // A body announced beyond the limit is not waited for.
            if (const auto announced = announced_body_size(t.answer); announced && *announced > t.max_body_bytes) {
                t.too_large = true;
                return 0;
            }
        }
    } else if ((line.front() == ' ' || line.front() == '\t') && !t.answer.headers.empty()) {
        auto& value = t.answer.headers.back().second;  // a folded continuation line
        value += ' ';
        value += trim_blanks(line);
    } else {
        std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            t.answer.headers.emplace_back(std::string(trim_blanks(line.substr(0, colon))),
                                          std::string(trim_blanks(line.substr(colon + 1))));
        }
    }
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    if (size * count > t.max_body_bytes - t.answer.body.size()) {
        t.too_large = true;
        return 0;  // libcurl stops the transfer and closes its connection
    }
    if (!t.body_reserved) {
        // A blob of megabytes arrives in chunks of a few kilobytes: grown by
        // doubling, its buffer would be copied and freshly faulted in about
        // twice over. The head is complete before the first body chunk.
        t.body_reserved = true;
        if (const auto announced = announced_body_size(t.answer)) {
            t.answer.body.reserve(
                static_cast<std::size_t>(std::min({*announced, max_reserved_body_bytes, t.max_body_bytes})));
        }
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    t.answer.body.insert(t.answer.body.end(), bytes, bytes + size * count);
    return size * count;
}

size_t on_upload(char* buffer, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size * count, t.upload_size - t.uploaded));
    if (t.source != nullptr) {
        // Read straight into libcurl's send buffer.
        if (!t.source->read_at(t.uploaded, {reinterpret_cast<std::uint8_t*>(buffer), n})) {
            t.source_failed = true;
            return CURL_READFUNC_ABORT;
        }
    } else {
        std::copy_n(t.upload.data() + t.uploaded, n, buffer);
    }
    t.uploaded += n;
    return n;
}

// libcurl sends a body again from its start when it retries a request whose
// reused connection died before any answer.
int on_seek(void* user, curl_off_t offset, int origin) {
    auto& t = *static_cast<Transfer*>(user);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > t.upload_size) {
        return CURL_SEEKFUNC_FAIL;
    }
    t.uploaded = static_cast<std::uint64_t>(offset);
    return CURL_SEEKFUNC_OK;
}

int on_prerequest(void* user, char*, char*, int, int) {
    auto& t = *static_cast<Transfer*>(user);
    t.connected = true;
    if (t.cancel != nullptr && t.cancel->cancelled()) {
        t.refused = true;
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

bool contains_ignoring_case(std::string_view text, std::string_view part) {
    for (std::size_t at = 0; at + part.size() <= text.size(); ++at) {
        if (starts_with_ignoring_case(text.substr(at), part)) return true;
    }
    return false;
}

// A header whose value is a credential: the device's bearer token, the
// e-mail-code session's tokens, cookies, and any other header named a token.
bool is_credential_header(std::string_view name) {
    static constexpr std::string_view credential_names[] = {"authorization", "proxy-authorization", "cookie",
                                                            "set-cookie"};
    for (std::string_view credential : credential_names) {
        if (name.size() == credential.size() && starts_with_ignoring_case(name, credential)) return true;
    }
    return contains_ignoring_case(name, "token");
}

// One line of a head, credential values masked: "Name: [sensitive]".
void append_head_line(std::string& out, std::string_view prefix, std::string_view line, bool& masking_folded) {
    out += prefix;
    const bool folded = !line.empty() && (line.front() == ' ' || line.front() == '\t');
    if (folded && masking_folded) {
        out += " [sensitive]\r\n";
        return;
    }
    masking_folded = false;
    const std::size_t colon = line.find(':');
    if (!folded && colon != std::string_view::npos && is_credential_header(trim_blanks(line.substr(0, colon)))) {
        masking_folded = true;
        out += line.substr(0, colon);
        out += ": [sensitive]\r\n";
        return;
    }
    out += text::without_url_queries(line, "?[sensitive]");
}

// Called while the transfer runs, also while nothing arrives (then a few times
// a second, at least once a second): ends a transfer whose cancel flag is up.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto& t = *static_cast<Transfer*>(user);
    return t.cancel != nullptr && t.cancel->cancelled() ? 1 : 0;
}

// Hands libcurl's diagnostics on, with every credential masked: the values of
// credential headers both ways and the queries of URLs.
int on_diagnostic(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::string_view text(data, size);
    switch (type) {
        case CURLINFO_TEXT:
            t.settings->diagnostics("* " + text::without_url_queries(text, "?[sensitive]"));
            break;
        case CURLINFO_HEADER_IN:
        case CURLINFO_HEADER_OUT: {
            const std::string_view prefix = type == CURLINFO_HEADER_IN ? "< " : "> ";
            std::string out;
            while (!text.empty()) {
                std::size_t end = text.find('\n');
                std::string_view line = end == std::string_view::npos ? text : text.substr(0, end + 1);
                text.remove_prefix(line.size());
                append_head_line(out, prefix, line, t.masking_folded);
            }
            t.settings->diagnostics(out);
            break;
        }
        default:
            break;  // bodies and TLS records are not diagnostics
    }
    return 0;
}

TransportFailure classify(CURLcode code, const char* error_buffer, bool connected) {
    std::string description = text::without_url_queries(error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code), "?[sensitive]");
    using Kind = TransportFailure::Kind;
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_USE_SSL_FAILED:
        case CURLE_PROXY:
            return {Kind::ConnectionFailure, std::move(description)};
        case CURLE_OPERATION_TIMEDOUT:
            // A limit that ran out before any connection was ready is a
            // connection that failed to open.
            return {connected ? Kind::Timeout : Kind::ConnectionFailure, std::move(description)};
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_HTTP3:
        case CURLE_QUIC_CONNECT_ERROR:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_UNRECOVERABLE_POLL:
            return {Kind::SendRecv, std::move(description)};
        default:
            return {Kind::Other, std::move(description)};
    }
}

TransportFailure cancelled_failure() {
    return {TransportFailure::Kind::SendRecv, "request cancelled: the caller is stopping"};
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

ClientError TransportFailure::to_client_error() const {
    switch (kind) {
        case Kind::ConnectionFailure:
        case Kind::SendRecv: return ClientError::connection_failure();
        case Kind::Timeout: return ClientError::timeout();
        case Kind::Other: return ClientError::unknwon_error();
        case Kind::TooLarge: return ClientError::server_error(std::string(answer_limits::answer_too_large_text));
    }
    return ClientError::unknwon_error();
}

void RequestCancel::cancel() { cancelled_.store(true, std::memory_order_release); }

std::optional<std::string_view> Answer::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (n.size() == name.size() && starts_with_ignoring_case(n, name)) return std::string_view(v);
    }
    return std::nullopt;
}

struct HttpPool::Shared {
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    std::mutex idle_mutex;
    std::vector<CURL*> idle;  // most recently returned last

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
    }

    CURL* borrow() {
        {
            std::lock_guard guard(idle_mutex);
            if (!idle.empty()) {
                CURL* easy = idle.back();
                idle.pop_back();
                return easy;
            }
        }
        CURL* easy = curl_easy_init();
        if (easy == nullptr) impossible("building the HTTP client failed: no curl handle");
        return easy;
    }

    void give_back(CURL* easy) {
        // Forgets this request's options and callbacks; keeps the open connections.
        curl_easy_reset(easy);
        {
            std::lock_guard guard(idle_mutex);
            if (idle.size() < max_idle_handles) {
                idle.push_back(easy);
                return;
            }
        }
        curl_easy_cleanup(easy);
    }
};

HttpPool::HttpPool(HttpSettings settings) : settings_(std::move(settings)), shared_(std::make_unique<Shared>()) {
    static std::once_flag global_init;
    std::call_once(global_init, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) impossible("building the HTTP client failed: curl_global_init");
    });
    shared_->share = curl_share_init();
    if (shared_->share == nullptr) impossible("building the HTTP client failed: curl_share_init");
    curl_share_setopt(shared_->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(shared_->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    curl_share_setopt(shared_->share, CURLSHOPT_USERDATA, shared_.get());
    curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

HttpPool::~HttpPool() {
    for (CURL* easy : shared_->idle) curl_easy_cleanup(easy);
    curl_share_cleanup(shared_->share);
}

std::expected<Answer, TransportFailure> HttpPool::perform(const HttpRequest& request,
                                                         const RequestCancel* cancel) const {
    if (cancel != nullptr && cancel->cancelled()) return std::unexpected(cancelled_failure());
    CURL* easy = shared_->borrow();
    Transfer t;
    t.settings = &settings_;
    t.cancel = cancel;
    t.max_body_bytes = request.max_body_bytes;
    t.upload = request.body;
    t.source = request.body_source;
    t.upload_size = t.source != nullptr ? t.source->size() : request.body.size();
    std::array<char, CURL_ERROR_SIZE> error_buffer{};

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    auto add_header = [&](const std::string& line) {
        curl_slist* appended = curl_slist_append(headers.get(), line.c_str());
        if (appended == nullptr) impossible("out of memory building request headers");
        (void)headers.release();
        headers.reset(appended);
    };
    for (const auto& line : request.headers) add_header(line);
    // No "Expect: 100-continue" round trip before a body.
    if (request.method != HttpMethod::Get) add_header("Expect:");

    curl_easy_setopt(easy, CURLOPT_SHARE, shared_->share);
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.request_time_limit.count()));
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer.data());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &on_prerequest);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &t);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    if (cancel != nullptr) {
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
    }
    if (settings_.diagnostics) {
        curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &on_diagnostic);
        curl_easy_setopt(easy, CURLOPT_DEBUGDATA, &t);
    }
    switch (request.method) {
        case HttpMethod::Get:
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
            break;
        case HttpMethod::Post:
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.empty() ? "" : reinterpret_cast<const char*>(request.body.data()));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            break;
        case HttpMethod::Put:
            curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(easy, CURLOPT_READFUNCTION, &on_upload);
            curl_easy_setopt(easy, CURLOPT_READDATA, &t);
            curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &on_seek);
            curl_easy_setopt(easy, CURLOPT_SEEKDATA, &t);
            curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(t.upload_size));
            break;
    }

    CURLcode code = curl_easy_perform(easy);
    shared_->give_back(easy);

    if (code != CURLE_OK && cancel != nullptr && cancel->cancelled()) {
        if (!t.head_complete || t.refused) return std::unexpected(cancelled_failure());
        t.answer.body_failure = cancelled_failure();
        return std::move(t.answer);
    }

    if (t.source_failed) {
        return std::unexpected(TransportFailure{TransportFailure::Kind::Other, "the request body could not be read"});
    }
    if (t.too_large) {
        t.answer.body = {};
        t.answer.body_failure = TransportFailure{
            TransportFailure::Kind::TooLarge,
            fmt::format("the answer is larger than {} bytes; connection dropped", t.max_body_bytes)};
        return std::move(t.answer);
    }
    if (code == CURLE_OK && t.head_complete) return std::move(t.answer);
    if (code == CURLE_OK) return std::unexpected(TransportFailure{TransportFailure::Kind::SendRecv, "no answer head"});
    TransportFailure failure = classify(code, error_buffer.data(), t.connected);
    if (!t.head_complete) return std::unexpected(std::move(failure));
    t.answer.body_failure = std::move(failure);
    return std::move(t.answer);
}

}  // namespace vantro_core::client
