// The fake blob storage behind pre-signed URLs.
//
// URL form (path and query, below the fake's origin):
//   /storage/<object>?ticket=<id>&op=<put|get>&expires=<unix seconds>&sig=<32 hex>
// The signature is random and names one grant (object, operation, ticket,
// expiry); a request is served only when its signature is known, every other
// query value equals the grant's, the method fits the operation, the grant was
// not revoked and has not expired by the service clock. PUT stores the body
// (replacing earlier bytes), GET returns the stored bytes (404 before any PUT).
// Refusals are 403. Not thread-safe: the ServiceModel serialises access.
#pragma once

#include "tests/fake_service/exchange.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantro_test {

enum class StorageOp { Put, Get };

class BlobStorage {
public:
    static constexpr std::string_view path_prefix = "/storage/";

    // A new grant; returns the URL's path and query. Object names are made of
    // ASCII letters, digits, ".", "_" and "-".
    std::string presign(const std::string& object, StorageOp op, std::int64_t ticket, std::int64_t expires_at);
    // Refuses every URL of that ticket from now on.
    void revoke_ticket(std::int64_t ticket);

    Reply serve(const RecordedRequest& request, std::int64_t now_seconds);
    // The ticket named in a storage URL's query (trustworthy once serve()
    // answered 2xx, as the grant was matched), or nothing.
    [[nodiscard]] static std::optional<std::int64_t> ticket_of(std::string_view target);

    void store(const std::string& object, std::string bytes);
    [[nodiscard]] std::optional<std::string> object(const std::string& object) const;

private:
    struct Grant {
        std::string object;
        StorageOp op;
        std::int64_t ticket;
        std::int64_t expires_at;
        bool revoked = false;
    };
    std::map<std::string, Grant> grants_;          // by signature
    std::map<std::string, std::string> objects_;   // bytes by object name
};

}  // namespace vantro_test
