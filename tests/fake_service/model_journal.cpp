// The journals of the fake service's groups and its notification stream
// (model.hpp tells the rules).
#include "core/base/fatal.hpp"
#include "core/codec/base64.hpp"
#include "tests/fake_service/journal_entries.hpp"
#include "tests/fake_service/model.hpp"
#include "tests/fake_service/wire_checks.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vantro_test {

using Json = nlohmann::json;
namespace base64 = vantro_core::codec::base64;

// Keeps the groups' journals and the devices' queues, and builds the notification replies from
// both. Journal batches, joins and queue items draw their numbers from one counter, seq_, so a
// device passes a single "since" and learns what came after it. push_journal() is the checked way
// in for devices, while the test controls append without those checks. Methods ending in _locked
// need mutex_ held by the caller; the model's other methods take it themselves and must be called
// without it.
std::optional<std::int64_t> ServiceGroup::joined_seq(std::int64_t user) const {
    auto found = std::ranges::find(members, user, &GroupMember::user_id);
    if (found == members.end()) return std::nullopt;
    return found->joined_seq;
}

Json ticket_json(const TicketNotice& ticket) {
    Json files = Json::array();
    for (const auto& piece : ticket.files) {
        files.push_back({{"content_fingerprint", piece.content_fingerprint}, {"piece_index", piece.piece_index}});
    }
    return {{"expires_at", wire_date(ticket.expires_at)}, {"files", std::move(files)}, {"id", ticket.id},
            {"resolution", ticket.resolution}, {"url", ticket.url}};
}

namespace {

Json piece_json(const PieceRequestNotice& piece) {
    return {{"content_fingerprint", piece.content_fingerprint}, {"piece_index", piece.piece_index},
            {"resolution", piece.resolution}};
}

}  // namespace

// For ids that must exist: a missing group is a fatal error here, whereas handlers that take a
// group id from a request look it up themselves and answer 404. Use the reference only while the
// lock is held.
ServiceGroup& ServiceModel::known_group_locked(std::int64_t id) {
    auto found = groups_.find(id);
    if (found == groups_.end()) vantro_core::impossible(fmt::format("fake service: no group {}", id));
    return found->second;
}

// Returns the journal index of the first new entry. With 3 entries present, appending 2 returns 3
// and fills indexes 3 and 4. An empty batch returns the current size and wakes nobody.
std::int64_t ServiceModel::append_locked(ServiceGroup& group, std::vector<Json> entries) {
    const auto first = static_cast<std::int64_t>(group.journal.size());
    if (entries.empty()) return first;
    for (auto& entry : entries) {
        // Pushed entries are checked; a test's server-written ones need not be.
        const auto text_at = [&](const char* key) -> std::string {
            const auto command = entry.find("command");
            if (command == entry.end() || !command->is_object()) return {};
            const auto value = command->find(key);
            return value != command->end() && value->is_string() ? value->get<std::string>() : std::string();
        };
        const std::string type = text_at("type");
        if (type == "SetTitle") {
            auto content = base64::decode_strict(text_at("content"), base64::Alphabet::Standard,
                                                 base64::Padding::Canonical);
            // Content that is not canonical base64 leaves the title as it was, yet the entry still
            // goes into the journal.
            if (content) group.title = std::move(*content);
        } else if (type == "EnableClientSideEncryption") {
            // No entry type handled here turns encryption off again.
            group.is_encrypted = true;
        }
        group.journal.push_back(std::move(entry));
    }
    // The whole batch shares one sequence number, however many entries it has.
    group.last_change_seq = ++seq_;
    changed();
    return first;
}

// A push is all or nothing: one refused entry keeps the whole batch out of the journal. The
// entries must already have a string at command.type, since it is read here without a test.
Reply ServiceModel::push_journal(std::int64_t user, std::int64_t group_id, std::vector<Json> entries) {
    std::lock_guard lock(mutex_);
    auto found = groups_.find(group_id);
    if (found == groups_.end()) return Reply::refusal(404, "not-found");
    ServiceGroup& group = found->second;
    if (!group.has_member(user)) return Reply::refusal(403, "not-a-member");

    const auto forbidden = group.forbidden.find(user);
    std::vector<std::string> rejected;
    for (const auto& entry : entries) {
        const std::string type = entry["command"]["type"].get<std::string>();
        // A type is refused if only the server may write it, if this user is banned from it in
        // this group, or if the organisation's rules reject the entry.
        const bool refused = std::ranges::find(server_written_kinds, type) != std::end(server_written_kinds) ||
                             (forbidden != group.forbidden.end() && forbidden->second.contains(type)) ||
                             organisation_refuses_locked(user, group_id, entry);
        // Each refused type is listed once, in order of first appearance, even if several entries
        // have it.
        if (refused && std::ranges::find(rejected, type) == rejected.end()) rejected.push_back(type);
    }
    if (!rejected.empty()) {
        return Reply::json(422, {{"detail", {{"type", "command-not-allowed"}, {"rejected_command_types", rejected}}}});
    }
    // Devices push a null author; other devices learn the album's members
    // from the authors, so the service stamps who pushed.
    for (auto& entry : entries) entry["author"] = user;
    // append_locked() consumes the entries, so a copy is kept for the organisation step, which
    // runs after the journal has been extended.
    const std::vector<Json> pushed = entries;
    const std::int64_t first = append_locked(group, std::move(entries));
    attach_pushed_organisations_locked(group, pushed);
    return Reply::json(200, {{"entry_index", first}});
}

// Indexes outside the journal are left out of the reply without an error. With 3 entries, asking
// for 1, 5 and -1 returns only the key "1".
Reply ServiceModel::read_journal(std::int64_t user, std::int64_t group_id, const std::vector<std::int64_t>& indexes) const {
    std::lock_guard lock(mutex_);
    auto found = groups_.find(group_id);
    if (found == groups_.end()) return Reply::refusal(404, "not-found");
    const ServiceGroup& group = found->second;
    if (!group.has_member(user)) return Reply::refusal(403, "not-a-member");
    Json content = Json::object();
    for (std::int64_t index : indexes) {
        if (index >= 0 && index < static_cast<std::int64_t>(group.journal.size())) {
            content[std::to_string(index)] = group.journal[static_cast<std::size_t>(index)];
        }
    }
    return Reply::json(200, {{"entry_content", std::move(content)}});
}

// Reports news after "since" for the groups the user belongs to now: journal growth for any of
// them, plus the queue items of this one device.
Reply ServiceModel::notifications(std::int64_t user, const std::string& device, std::int64_t since) const {
    std::lock_guard lock(mutex_);
    const auto now = now_locked();
    std::vector<const ServiceGroup*> mine;
    bool group_news = false;
    for (const auto& [id, group] : groups_) {
        const auto joined = group.joined_seq(user);
        if (!joined) continue;
        mine.push_back(&group);
        // Joining counts as news by itself, so a new member hears of an album whose last change is
        // older than "since".
        if (group.last_change_seq > since || *joined > since) group_news = true;
    }
    std::vector<const QueueItem*> items;
    if (auto queue = queues_.find(device); queue != queues_.end()) {
        for (const QueueItem& item : queue->second) {
            if (item.seq <= since || item.withdrawn) continue;
            // Items of groups the user has left are dropped. This also ensures that each item kept
            // finds its group already filled in when the reply is built below.
            if (std::ranges::none_of(mine, [&](const ServiceGroup* g) { return g->id == item.group; })) continue;
            // A ticket that expires exactly now already counts as expired.
            if (auto* ticket = std::get_if<TicketNotice>(&item.notice); ticket && ticket->expires_at <= now) continue;
            items.push_back(&item);
        }
    }
    if (items.empty() && !group_news) {
        if (!no_news_as_200_) return Reply::no_content();
        return Reply::json(200, {{"groups", Json::object()}, {"next_query_since", seq_}, {"to_be_continued", false}});
    }

    const bool more = items.size() > notification_page_size_;
    if (more) items.resize(notification_page_size_);
    Json groups = Json::object();
    // All the user's groups are listed with their entry counts, not just the changed ones, so a
    // device can compare each count with what it holds.
    for (const ServiceGroup* group : mine) {
        groups[std::to_string(group->id)] = {{"journal_entry_count", group->journal.size()},
                                             {"online", Json::array()},
                                             {"recently_requested_files", Json::array()}};
    }
    for (const QueueItem* item : items) {
        Json& news = groups[std::to_string(item->group)];
        if (auto* ticket = std::get_if<TicketNotice>(&item->notice)) {
            news["online"].push_back(ticket_json(*ticket));
        } else {
            news["recently_requested_files"].push_back(piece_json(std::get<PieceRequestNotice>(item->notice)));
        }
    }
    // While items remain, the device must continue from the last one sent, because jumping to seq_
    // would skip the rest. With a page size of 2 and items 5, 7 and 9, the first reply ends with 7
    // and the next query, since 7, delivers 9. This relies on queues being in ascending order.
    const std::int64_t next = more ? items.back()->seq : seq_;
    return Reply::json(200, {{"groups", std::move(groups)}, {"next_query_since", next}, {"to_be_continued", more}});
}

// Replaces the user's earlier bans in this group; an empty set lifts them. Unlike
// set_permissions(), it writes no journal entry, so devices are not told.
void ServiceModel::forbid_kinds(std::int64_t group, std::int64_t user, std::set<std::string> wire_names) {
    std::lock_guard lock(mutex_);
    known_group_locked(group).forbidden[user] = std::move(wire_names);
    changed();
}

std::int64_t ServiceModel::set_permissions(std::int64_t group_id, std::int64_t user, std::vector<std::string> forbidden) {
    std::lock_guard lock(mutex_);
    ServiceGroup& group = known_group_locked(group_id);
    // The set is copied before the vector is moved into the entry below; the other order would
    // store an empty ban list.
    group.forbidden[user] = std::set<std::string>(forbidden.begin(), forbidden.end());
    Json entry = {{"author", nullptr},
                  {"command", {{"forbidden", std::move(forbidden)}, {"type", "SetPermissions"}, {"user_id", user}}},
                  {"time", wire_date(now_locked())}};
    return append_locked(group, {std::move(entry)});
}

// Returns the sequence number of joining. For a present member that is the earlier number, and
// nothing changes.
std::int64_t ServiceModel::add_member(std::int64_t group_id, std::int64_t user) {
    std::lock_guard lock(mutex_);
    if (!users_.contains(user)) vantro_core::impossible(fmt::format("fake service: no user {}", user));
    ServiceGroup& group = known_group_locked(group_id);
    if (auto joined = group.joined_seq(user)) return *joined;
    group.members.push_back(GroupMember{user, ++seq_});
    changed();
    return seq_;
}

// Appends a command under a null author, without the membership and permission checks of
// push_journal(). Returns the entry's index, not a sequence number.
std::int64_t ServiceModel::append_server_entry(std::int64_t group, Json command) {
    std::lock_guard lock(mutex_);
    Json entry = {{"author", nullptr}, {"command", std::move(command)}, {"time", wire_date(now_locked())}};
    return append_locked(known_group_locked(group), {std::move(entry)});
}

std::int64_t ServiceModel::append_join_group(std::int64_t user, std::int64_t group,
                                             std::optional<std::vector<std::uint8_t>> sealed_group_secret) {
    // The lock covers only the lookup of the master group, as append_server_entry() takes the same
    // mutex itself.
    std::int64_t master = 0;
    {
        std::lock_guard lock(mutex_);
        auto found = users_.find(user);
        if (found == users_.end()) vantro_core::impossible(fmt::format("fake service: no user {}", user));
        master = found->second.master_group_id;
    }
    Json secret = nullptr;
    if (sealed_group_secret) secret = base64::encode(*sealed_group_secret, base64::Alphabet::Standard);
    return append_server_entry(master, {{"group_id", group}, {"group_secret", std::move(secret)}, {"type", "JoinGroup"}});
}

// An unknown group gives an empty list, just like a group without entries.
std::vector<Json> ServiceModel::journal(std::int64_t group) const {
    std::lock_guard lock(mutex_);
    auto found = groups_.find(group);
    if (found == groups_.end()) return {};
    return found->second.journal;
}

std::int64_t ServiceModel::seq() const {
    std::lock_guard lock(mutex_);
    return seq_;
}

void ServiceModel::set_notification_page_size(std::size_t items) {
    std::lock_guard lock(mutex_);
    // A page holds at least one item: with 0, waiting items would be cut to none and
    // notifications() would have no last item to continue from.
    notification_page_size_ = std::max<std::size_t>(items, 1);
    changed();
}

// Chooses how notifications() says that there is no news: a 200 with empty groups when on, a reply
// without content when off.
void ServiceModel::answer_no_news_with_200(bool on) {
    std::lock_guard lock(mutex_);
    no_news_as_200_ = on;
    changed();
}

// Creates the device's queue on first use. Appending with a growing number keeps each queue in
// ascending order, which the paging needs.
std::int64_t ServiceModel::queue_locked(const std::string& device, std::int64_t group,
                                        std::variant<TicketNotice, PieceRequestNotice> notice) {
    queues_[device].push_back(QueueItem{.seq = ++seq_, .group = group, .notice = std::move(notice), .withdrawn = false});
    changed();
    return seq_;
}

std::int64_t ServiceModel::queue_ticket(const std::string& device, std::int64_t group, TicketNotice ticket) {
    std::lock_guard lock(mutex_);
    return queue_locked(device, group, std::move(ticket));
}

std::int64_t ServiceModel::queue_piece_request(const std::string& device, std::int64_t group, PieceRequestNotice piece) {
    std::lock_guard lock(mutex_);
    return queue_locked(device, group, std::move(piece));
}

// The item is only marked, so notifications() skips it while queue() still shows it. Returns false
// for an unknown device or number, and true again for an item already withdrawn.
bool ServiceModel::withdraw_queue_item(const std::string& device, std::int64_t seq) {
    std::lock_guard lock(mutex_);
    auto queue = queues_.find(device);
    if (queue == queues_.end()) return false;
    auto item = std::ranges::find(queue->second, seq, &QueueItem::seq);
    if (item == queue->second.end()) return false;
    item->withdrawn = true;
    changed();
    return true;
}

// Returns a copy of everything ever queued for the device that is still held, including withdrawn
// items and expired tickets.
std::vector<QueueItem> ServiceModel::queue(const std::string& device) const {
    std::lock_guard lock(mutex_);
    auto found = queues_.find(device);
    if (found == queues_.end()) return {};
    return found->second;
}

}  // namespace vantro_test
