// The pieces, demand and transfer tickets of the fake service (model.hpp
// tells the rules).
#include "core/base/fatal.hpp"
#include "tests/fake_service/blob_framing.hpp"
#include "tests/fake_service/model.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <tuple>

namespace vantro_test {

using Json = nlohmann::json;
using vantro_core::Timestamp;

// Moves pieces from devices that hold them to devices that want them, by way of tickets for signed
// storage URLs. suggest_uploads grants upload tickets, after_storage_locked checks the PUT against
// the ticket, and upload_complete confirms it and passes the pieces to store_pieces_locked, which
// turns waiting demand into download tickets. get_blobs works from the other end: it serves stored
// pieces at once and otherwise records demand and asks known holders. Upload tickets go from
// Issued through Put to Confirmed, download tickets from Issued to Fetched. Methods ending in
// _locked rely on the caller holding mutex_.
TicketNotice ServiceTicket::notice() const {
    return TicketNotice{.id = id, .url = url, .resolution = resolution, .files = files, .expires_at = expires_at};
}

namespace {

Json piece_json(const PieceKey& piece) {
    return {{"content_fingerprint", piece.content_fingerprint}, {"piece_index", piece.piece_index},
            {"resolution", piece.resolution}};
}

// Queueing and withdrawing both build the notice here, so store_pieces_locked can find a queued
// request by plain equality.
PieceRequestNotice request_notice(const PieceKey& piece) {
    return PieceRequestNotice{.content_fingerprint = piece.content_fingerprint, .resolution = piece.resolution,
                              .piece_index = piece.piece_index};
}

}  // namespace

// Gives nullopt for an unknown device, a device bound to no user and a device whose user does not
// exist, the same cases authorise refuses as unknown-device.
std::optional<std::int64_t> ServiceModel::user_of_locked(const std::string& device) const {
    auto found = devices_.find(device);
    if (found == devices_.end() || !found->second || !users_.contains(*found->second)) return std::nullopt;
    return *found->second;
}

// Leaves sizes empty; suggest_uploads fills them in for upload tickets. The ticket id goes into
// the signed URL, which is how after_storage_locked finds the ticket again.
ServiceTicket& ServiceModel::issue_ticket_locked(ServiceTicket::Kind kind, const std::string& device, std::int64_t group,
                                                 std::string resolution, std::vector<TicketPiece> files,
                                                 std::string object) {
    const std::int64_t id = next_ticket_id_++;
    // An absolute time in seconds, used both in the signature and in expires_at so the two agree:
    // at 1000 with a lifetime of 600, both say 1600.
    const std::int64_t expires = now_locked().seconds + ticket_lifetime_.count();
    // Must come before signing, because the URL is signed for the object name. Ticket 7 without a
    // given object gets blob-7.
    if (object.empty()) object = fmt::format("blob-{}", id);
    const StorageOp op = kind == ServiceTicket::Kind::Upload ? StorageOp::Put : StorageOp::Get;
    std::string url = storage_origin_ + storage_.presign(object, op, id, expires);
    ServiceTicket& ticket = tickets_[id];
    ticket = ServiceTicket{.id = id, .kind = kind, .device = device, .group = group, .resolution = std::move(resolution),
                           .files = std::move(files), .sizes = {}, .object = std::move(object), .url = std::move(url),
                           .expires_at = Timestamp{expires, 0}, .state = ServiceTicket::State::Issued};
    return ticket;
}

// Works in two steps: it first collects who wanted which piece, then issues tickets. A device that
// wanted three pieces in one group and resolution therefore gets one ticket with three files, not
// three tickets.
void ServiceModel::store_pieces_locked(const std::string& object, const std::vector<PieceKey>& pieces) {
    // (device, group, resolution) -> the pieces it asked for, in piece order.
    std::map<std::tuple<std::string, std::int64_t, std::string>, std::vector<TicketPiece>> served;
    for (const PieceKey& piece : pieces) {
        // A piece that was already stored now points to the newer object.
        piece_store_[piece] = object;
        // The piece has arrived, so requests for it are withdrawn from the queues of all devices,
        // whichever of them uploaded it.
        for (auto& [device, items] : queues_) {
            for (QueueItem& item : items) {
                auto* request = std::get_if<PieceRequestNotice>(&item.notice);
                if (request && *request == request_notice(piece)) item.withdrawn = true;
            }
        }
        auto wanted = demand_.find(piece);
        if (wanted == demand_.end()) continue;
        for (const auto& [device, demand] : wanted->second) {
            // User and membership are looked up now, not when the demand was recorded, so a device
            // whose user has since left the group gets no ticket.
            const auto user = user_of_locked(device);
            if (!user) continue;
            for (std::int64_t group : demand.groups) {
                auto found = groups_.find(group);
                if (found == groups_.end() || !found->second.has_member(*user)) continue;
                served[{device, group, piece.resolution}].push_back(
                    TicketPiece{.content_fingerprint = piece.content_fingerprint, .piece_index = piece.piece_index});
                // One group is enough. Without the break, a device that asked under two groups
                // would be sent the piece twice.
                break;
            }
        }
        // The demand goes even for devices skipped above; they have to ask again through
        // get_blobs. It also means a piece listed twice in one call is served once.
        demand_.erase(wanted);
    }
    for (auto& [to, files] : served) {
        const auto& [device, group, resolution] = to;
        const ServiceTicket& ticket =
            issue_ticket_locked(ServiceTicket::Kind::Download, device, group, resolution, std::move(files), object);
        queue_locked(device, group, ticket.notice());
    }
}

// Declining a piece is no error: the reply lists it under not_recently_requested, while granted
// pieces are spread over tickets. Membership is checked before anything is recorded, so a refused
// offer leaves no trace.
Reply ServiceModel::suggest_uploads(std::int64_t user, const std::string& device, std::int64_t group_id,
                                    const std::vector<OfferedFileRecord>& files,
                                    const std::vector<OfferedResolutionRecord>& items) {
    std::lock_guard lock(mutex_);
    auto found = groups_.find(group_id);
    if (found == groups_.end()) return Reply::refusal(404, "not-found");
    ServiceGroup& group = found->second;
    if (!group.has_member(user)) return Reply::refusal(403, "not-a-member");

    for (const auto& file : files) {
        // A later offer of the same file replaces the key and ordering time of the earlier one.
        group.files[file.content_fingerprint] = ServiceGroup::File{file.key_xor, file.ordering_time};
        holders_[file.content_fingerprint].insert(device);
    }
    Json not_requested = Json::array();
    Json tickets = Json::array();
    for (const auto& item : items) {
        std::vector<const OfferedPieceRecord*> granted;
        for (const auto& piece : item.pieces) {
            // Recorded even if the piece is declined below, so that get_blobs can ask this device
            // for it when somebody wants it.
            holders_[piece.content_fingerprint].insert(device);
            const PieceKey key{piece.content_fingerprint, item.resolution, piece.piece_index};
            const bool new_here = !piece.if_recently_requested && !demand_only_;
            // A stored piece is never granted again. One not stored is granted if a device is
            // waiting for it; without demand it is granted only if the offer does not set
            // if_recently_requested and demand-only mode is off.
            if (!piece_store_.contains(key) && (demand_.contains(key) || new_here)) {
                granted.push_back(&piece);
            } else {
                not_requested.push_back(piece_json(key));
            }
        }
        // A limit of 0 means one ticket for the whole item. The step is 0 only when nothing was
        // granted, and then the loop does not run. Five granted pieces with a limit of 2 give
        // tickets of 2, 2 and 1.
        const std::size_t per_ticket = max_pieces_per_ticket_ > 0 ? max_pieces_per_ticket_ : granted.size();
        for (std::size_t from = 0; from < granted.size(); from += per_ticket) {
            std::vector<TicketPiece> pieces;
            std::vector<std::uint64_t> sizes;
            for (std::size_t i = from; i < std::min(from + per_ticket, granted.size()); ++i) {
                pieces.push_back(TicketPiece{granted[i]->content_fingerprint, granted[i]->piece_index});
                sizes.push_back(granted[i]->size);
            }
            ServiceTicket& ticket =
                issue_ticket_locked(ServiceTicket::Kind::Upload, device, group_id, item.resolution, std::move(pieces), {});
            // Kept in the same order as the ticket's files, because after_storage_locked looks up
            // the offered size by position.
            ticket.sizes = std::move(sizes);
            objects_[ticket.object] = ServiceObject{.name = ticket.object, .upload_ticket = ticket.id, .complete = false};
            tickets.push_back(ticket_json(ticket.notice()));
        }
    }
    changed();
    return Reply::json(200, {{"not_recently_requested", std::move(not_requested)}, {"tickets", std::move(tickets)}});
}

// Runs three passes: the tickets must be this device's uploads, then their bytes must be in
// storage, and only then are they confirmed. Another device's ticket gets the same 404 as an
// unknown one.
Reply ServiceModel::upload_complete(const std::string& device, const std::vector<std::int64_t>& ticket_ids) {
    std::lock_guard lock(mutex_);
    // Every id is checked before any takes effect, so a refusal changes nothing.
    for (std::int64_t id : ticket_ids) {
        auto found = tickets_.find(id);
        if (found == tickets_.end() || found->second.kind != ServiceTicket::Kind::Upload || found->second.device != device) {
            return Reply::refusal(404, "unknown-ticket");
        }
    }
    for (std::int64_t id : ticket_ids) {
        const ServiceTicket& ticket = tickets_.at(id);
        // A confirmed ticket passes without a look at storage, so a client may repeat its
        // completion and still get 200.
        if (ticket.state != ServiceTicket::State::Confirmed && !storage_.object(ticket.object)) {
            return Reply::refusal(409, "blob-not-uploaded");
        }
    }
    for (std::int64_t id : ticket_ids) {
        ServiceTicket& ticket = tickets_.at(id);
        // Covers both a repeated request and an id listed twice in one request; storing again
        // would repoint pieces that a newer object may have taken over.
        if (ticket.state == ServiceTicket::State::Confirmed) continue;
        ticket.state = ServiceTicket::State::Confirmed;
        storage_.revoke_ticket(id);
        objects_[ticket.object].complete = true;
        std::vector<PieceKey> pieces;
        // With the switch on, the ticket's own list counts as the content and the blob is not
        // read. Otherwise the blob's framing decides what was delivered.
        if (trust_upload_tickets_) {
            for (const auto& file : ticket.files) pieces.push_back({file.content_fingerprint, ticket.resolution, file.piece_index});
        } else if (auto entries = read_blob_framing(*storage_.object(ticket.object))) {
            // An unreadable blob was reported when it was put; it serves nothing.
            for (const auto& entry : *entries) {
                const TicketPiece listed{entry.content_fingerprint, entry.piece_index};
                // Only pieces that the ticket lists, in its resolution, are stored. If the ticket
                // lists pieces 0 and 1 and the blob holds 1 and 2, just piece 1 is served.
                if (entry.resolution == ticket.resolution && std::ranges::find(ticket.files, listed) != ticket.files.end()) {
                    pieces.push_back({entry.content_fingerprint, entry.resolution, entry.piece_index});
                }
            }
        }
        store_pieces_locked(ticket.object, pieces);
    }
    changed();
    return Reply::json(200, Json::object());
}

// Takes each wanted piece on its own: a stored one goes into a ticket in the reply, another
// becomes demand, and one asked for under no group of the user is left out without an error.
Reply ServiceModel::get_blobs(std::int64_t user, const std::string& device, const std::vector<WantedPiece>& pieces) {
    std::lock_guard lock(mutex_);
    const Timestamp now = now_locked();
    struct Served {
        std::string object;
        std::int64_t group;
        std::string resolution;
        std::vector<TicketPiece> files;
    };
    std::vector<Served> served;  // in order of first request
    for (const WantedPiece& wanted : pieces) {
        const PieceKey& piece = wanted.piece;
        // Keeps the order of the request and drops repeats, since the first match decides the
        // group below. The groups_.at calls further down rely on these ids having been found under
        // the same lock.
        std::vector<std::int64_t> in;  // G: the asked groups the caller's user is a member of
        for (std::int64_t id : wanted.group_ids) {
            auto found = groups_.find(id);
            if (found != groups_.end() && found->second.has_member(user) && std::ranges::find(in, id) == in.end()) {
                in.push_back(id);
            }
        }
        if (in.empty()) continue;
        const TicketPiece file{piece.content_fingerprint, piece.piece_index};

        if (auto stored = piece_store_.find(piece); stored != piece_store_.end()) {
            // Prefers a group in which the file was offered and falls back to the first one asked.
            // With groups 4 and 9 where only 9 lists the file, the ticket is for 9.
            auto knows = std::ranges::find_if(in, [&](std::int64_t id) { return groups_.at(id).files.contains(piece.content_fingerprint); });
            const std::int64_t group = knows != in.end() ? *knows : in.front();
            // Pieces from the same object and group share one ticket. Resolution need not be
            // compared, because the pieces stored for an object have a single one.
            auto same = std::ranges::find_if(served, [&](const Served& s) { return s.object == stored->second && s.group == group; });
            if (same == served.end()) {
                served.push_back(Served{stored->second, group, piece.resolution, {file}});
            } else if (std::ranges::find(same->files, file) == same->files.end()) {
                same->files.push_back(file);
            }
            continue;
        }

        Demand& demand = demand_[piece][device];
        // An empty device marks an entry that the lookup has just created. first_at is thus set
        // once, while last_at and the set of groups grow with each repeat.
        if (demand.device.empty()) {
            demand.piece = piece;
            demand.device = device;
            demand.first_at = now;
        }
        demand.last_at = now;
        demand.groups.insert(in.begin(), in.end());
        auto holders = holders_.find(piece.content_fingerprint);
        // With no known holder the demand simply waits until a device offers the piece or reports
        // the file.
        if (holders == holders_.end()) continue;
        for (const std::string& holder : holders->second) {
            if (holder == device) continue;
            const auto holder_user = user_of_locked(holder);
            if (!holder_user) continue;
            // A holder is asked only if its user is in one of the groups the piece was wanted
            // under, and the request names the first such group.
            auto shared = std::ranges::find_if(in, [&](std::int64_t id) { return groups_.at(id).has_member(*holder_user); });
            if (shared != in.end()) queue_locked(holder, *shared, request_notice(piece));
        }
    }
    Json online = Json::array();
    for (auto& s : served) {
        const ServiceTicket& ticket =
            issue_ticket_locked(ServiceTicket::Kind::Download, device, s.group, s.resolution, std::move(s.files), s.object);
        online.push_back({{"group_id", s.group}, {"ticket", ticket_json(ticket.notice())}});
    }
    changed();
    return Reply::json(200, {{"online", std::move(online)}});
}

// The counterpart of the holder search in get_blobs: there the demand comes after the holder is
// known, here the holder turns up after the demand. A device without a user is still recorded as a
// holder but is sent no requests.
Reply ServiceModel::report_held_files(const std::string& device, const std::vector<std::string>& fingerprints) {
    std::lock_guard lock(mutex_);
    for (const auto& fingerprint : fingerprints) holders_[fingerprint].insert(device);
    if (const auto user = user_of_locked(device)) {
        for (const auto& [piece, by_device] : demand_) {
            if (std::ranges::find(fingerprints, piece.content_fingerprint) == fingerprints.end()) continue;
            // One request item per piece, under the first group of a requester
            // that this device's user shares.
            std::optional<std::int64_t> shared;
            for (const auto& [requester, demand] : by_device) {
                // A device's own demand is no reason to ask it for the piece.
                if (requester == device) continue;
                for (std::int64_t id : demand.groups) {
                    auto found = groups_.find(id);
                    if (found != groups_.end() && found->second.has_member(*user)) {
                        shared = id;
                        break;
                    }
                }
                if (shared) break;
            }
            if (shared) queue_locked(device, *shared, request_notice(piece));
        }
    }
    changed();
    return Reply::json(200, Json::object());
}

// Follows up a storage request once its reply is known; a reply outside 200 to 299 changes
// nothing. Breaches are only noted in violations_, as the reply is already made.
void ServiceModel::after_storage_locked(const RecordedRequest& request, const Reply& reply) {
    if (reply.status < 200 || reply.status > 299) return;
    const auto id = BlobStorage::ticket_of(request.target);
    auto found = id ? tickets_.find(*id) : tickets_.end();
    if (found == tickets_.end()) return;  // a URL a test signed itself
    ServiceTicket& ticket = found->second;

    if (request.method == "GET" && ticket.kind == ServiceTicket::Kind::Download) {
        ticket.state = ServiceTicket::State::Fetched;
        // The device has used the ticket, so the notice still queued for it is withdrawn.
        for (QueueItem& item : queues_[ticket.device]) {
            auto* notice = std::get_if<TicketNotice>(&item.notice);
            if (notice && notice->id == ticket.id) item.withdrawn = true;
        }
        return;
    }
    if (request.method != "PUT" || ticket.kind != ServiceTicket::Kind::Upload) return;
    // Only an issued ticket moves on, so a later PUT cannot set a confirmed ticket back.
    if (ticket.state == ServiceTicket::State::Issued) ticket.state = ServiceTicket::State::Put;
    const auto breach = [&](std::string what) {
        violations_.push_back(fmt::format("PUT {} (ticket {}): {}", request.path, ticket.id, what));
    };
    auto entries = read_blob_framing(request.body);
    if (!entries) return breach("the body is no transfer blob: " + entries.error());
    for (const auto& entry : *entries) {
        const TicketPiece piece{entry.content_fingerprint, entry.piece_index};
        const auto listed = std::ranges::find(ticket.files, piece);
        if (entry.resolution != ticket.resolution || listed == ticket.files.end()) {
            breach(fmt::format("piece {} {} {} is not in the ticket", entry.content_fingerprint, entry.resolution,
                               entry.piece_index));
            continue;
        }
        // The position in files is also the position in sizes: a piece found second in the ticket
        // is checked against the second offered size.
        const std::uint64_t offered = ticket.sizes.at(static_cast<std::size_t>(listed - ticket.files.begin()));
        if (entry.payload.size() != offered) {
            breach(fmt::format("piece {} {} {} has {} payload bytes, offered as {}", entry.content_fingerprint,
                               entry.resolution, entry.piece_index, entry.payload.size(), offered));
        }
    }
}

// Also decides object names: with 40 set, an upload ticket issued next writes to blob-40. The id
// must be unused, because issuing assigns over an existing ticket.
void ServiceModel::set_next_ticket_id(std::int64_t id) {
    std::lock_guard lock(mutex_);
    next_ticket_id_ = id;
}

// While on, suggest_uploads grants only pieces that some device is waiting for.
void ServiceModel::set_demand_only(bool on) {
    std::lock_guard lock(mutex_);
    demand_only_ = on;
    changed();
}

// The limit applies within each offered item, so a ticket never mixes resolutions even when there
// is room left.
void ServiceModel::set_max_pieces_per_ticket(std::size_t pieces) {
    std::lock_guard lock(mutex_);
    max_pieces_per_ticket_ = pieces;
    changed();
}

// Counts for tickets issued from now on; earlier ones keep the expiry already signed into their
// URL.
void ServiceModel::set_ticket_lifetime(std::chrono::seconds lifetime) {
    std::lock_guard lock(mutex_);
    ticket_lifetime_ = lifetime;
    changed();
}

// Read when an upload is confirmed, so it also affects tickets issued before the switch was
// changed.
void ServiceModel::trust_upload_tickets(bool on) {
    std::lock_guard lock(mutex_);
    trust_upload_tickets_ = on;
    changed();
}

// Put in front of the signed path when a ticket is issued; earlier tickets keep their old URL.
void ServiceModel::set_storage_origin(std::string origin) {
    std::lock_guard lock(mutex_);
    storage_origin_ = std::move(origin);
}

// Puts a blob in place without an upload and serves waiting demand as a confirmed upload would.
// The blob is checked before the lock is taken and before anything is stored. Its pieces must
// share one resolution, because a ticket can name only one.
std::string ServiceModel::seed_blob(std::string bytes) {
    auto entries = read_blob_framing(bytes);
    if (!entries) vantro_core::impossible("fake service: a seeded blob must be one: " + entries.error());
    std::vector<PieceKey> pieces;
    for (const auto& entry : *entries) {
        if (entry.resolution != entries->front().resolution) {
            vantro_core::impossible("fake service: a seeded blob holds pieces of one resolution");
        }
        pieces.push_back({entry.content_fingerprint, entry.resolution, entry.piece_index});
    }
    std::lock_guard lock(mutex_);
    std::string name = fmt::format("seeded-{}", ++seeded_objects_);
    storage_.store(name, std::move(bytes));
    // Complete from the start; the 0 stands for having no upload ticket.
    objects_[name] = ServiceObject{.name = name, .upload_ticket = 0, .complete = true};
    store_pieces_locked(name, pieces);
    changed();
    return name;
}

// Sends a ticket nobody asked for, without checking demand or membership. It lists the pieces that
// piece_store_ still maps to this object, so pieces taken over by a newer object are missing, and
// an object with none left is a test error.
TicketNotice ServiceModel::queue_download_ticket(const std::string& device, std::int64_t group, const std::string& object) {
    std::lock_guard lock(mutex_);
    std::vector<TicketPiece> files;
    std::string resolution;
    for (const auto& [piece, holder] : piece_store_) {
        if (holder != object) continue;
        files.push_back(TicketPiece{piece.content_fingerprint, piece.piece_index});
        resolution = piece.resolution;
    }
    if (files.empty()) vantro_core::impossible(fmt::format("fake service: object {} serves no piece", object));
    const ServiceTicket& ticket =
        issue_ticket_locked(ServiceTicket::Kind::Download, device, group, resolution, std::move(files), object);
    queue_locked(device, group, ticket.notice());
    return ticket.notice();
}

std::vector<ServiceTicket> ServiceModel::tickets() const {
    std::lock_guard lock(mutex_);
    std::vector<ServiceTicket> out;
    for (const auto& [id, ticket] : tickets_) out.push_back(ticket);
    return out;
}

std::optional<ServiceTicket> ServiceModel::ticket(std::int64_t id) const {
    std::lock_guard lock(mutex_);
    auto found = tickets_.find(id);
    if (found == tickets_.end()) return std::nullopt;
    return found->second;
}

std::vector<ServiceObject> ServiceModel::objects() const {
    std::lock_guard lock(mutex_);
    std::vector<ServiceObject> out;
    for (const auto& [name, object] : objects_) out.push_back(object);
    return out;
}

std::map<PieceKey, std::string> ServiceModel::piece_store() const {
    std::lock_guard lock(mutex_);
    return piece_store_;
}

// Flattens the two levels into one record per piece and device: two devices waiting for one piece
// give two records. Demand that store_pieces_locked has handled no longer appears.
std::vector<Demand> ServiceModel::demand() const {
    std::lock_guard lock(mutex_);
    std::vector<Demand> out;
    for (const auto& [piece, by_device] : demand_) {
        for (const auto& [device, demand] : by_device) out.push_back(demand);
    }
    return out;
}

}  // namespace vantro_test
