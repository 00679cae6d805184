// ServiceModel: the fake service's state, without HTTP. One mutex guards it
// all; every change (a logged request, an answer, a violation, a state change)
// wakes `wait_for`. Endpoint handlers lock only through these methods and
// never sleep or do I/O under the lock.
//
// Holds now: the service clock, the request log, the protocol violations, the
// blob storage, and the users, devices, groups, invitations and holders of
// content (model_accounts.cpp), the groups' journals and the notification
// stream (model_journal.cpp), the pieces, demand and transfer tickets
// (model_blobs.cpp), the e-mail code flows, sign-in tokens and accounts
// (model_signin.cpp).
//
// Journals. Each group keeps an append-only list of entries, index = position
// from 0, each the pushed JSON value with "author" set to the pusher's user
// id (server-written entries: null). A push is refused whole when it carries
// a kind in the pusher's forbidden set for the group (set by tests) or a
// server-written kind (SetOrganisationName, SetPermissions). A pushed SetTitle
// sets the group's title (its sealed `content` bytes, never opened); a pushed
// EnableClientSideEncryption sets is_encrypted, which nothing lowers.
//
// Notification stream. One global sequence `seq` (from 0) is bumped by every
// change that a member's device must learn: a group's creation or an append
// to its journal (the group's last_change_seq; one per pushed batch), a user
// joining a group (the membership's joined_seq), an item queued for one
// device (a download ticket or a requested piece, with the group it serves).
// notifications/user for device D of user U, since S:
//   items  = D's queue items above S in groups of U, not withdrawn and (a
//            ticket) not expired by the service clock, in seq order;
//   204 when there are no items and no group of U has last_change_seq or U's
//            joined_seq above S (or 200 with no groups, when a test says so);
//   else at most `page size` items (100 unless set); to_be_continued when
//            more remain; next_query_since = the last taken item's seq when
//            more remain, else the current seq; "groups" names every group of
//            U with its journal length and its taken items.
// Answers are idempotent: asking again from the same S gives the same news.
//
// Pieces and tickets. Tickets of both kinds share one id space (from 700001
// unless set); each has a pre-signed URL of its own that holds its id, and
// expires `ticket lifetime` (1 h unless set) after it was issued, by the
// service clock. An upload ticket owns a new object "blob-<id>" of the
// storage; its PUT URL takes bytes until the ticket is confirmed.
//   blob/suggest-uploads (member of the group): the offered files are
//     recorded in the group and the device holds them. Per offered piece:
//     already in the piece store: not_recently_requested; else granted when
//     someone asked for it (open demand), or when it is new content here
//     (if_recently_requested false) and the "demand only" policy is off;
//     else not_recently_requested. Granted pieces: one upload ticket per
//     offered resolution (several when a maximum per ticket is set).
//   PUT: the framing (blob_framing.hpp) is checked against the ticket:
//     a piece outside the ticket, or of another size than offered, or a
//     body that is no blob, is a violation (the bytes are still stored).
//   blob/upload-complete: every id must be an upload ticket of the caller's
//     device (else 404 unknown-ticket, nothing done) whose object has bytes
//     (else 409 blob-not-uploaded, nothing done). The pieces that the blob
//     carries and the ticket lists enter the piece store (pieces of the
//     ticket missing from the blob stay wanted; a switch trusts the ticket
//     instead); their demand is served: per requesting device whose user is
//     still a member of a group it asked in, one download ticket over the
//     object with the pieces it asked for, queued to it under that group;
//     the demand and the pieces' request items are then done with. A
//     confirmed ticket's PUT URL is revoked; confirming it again is a no-op.
//   blob/get: per piece, G = its group_ids in which the caller's user is a
//     member (none: the piece is ignored). Stored: one download ticket per
//     (object, group) in the answer, under the first group of G that knows
//     the file (else the first of G). Not stored: demand recorded for the
//     caller's device in G, and a request item queued to every other
//     holding device whose user is a member of a group of G (under the
//     first such group).
//   GET: a download ticket whose blob was fetched is no longer announced;
//     its URL works until it expires.
//   blob/report-held-files: the device holds the contents; open demand for
//     them from other devices, in groups of the device's user, is queued to
//     it as request items.
#pragma once

#include "core/base/timestamp.hpp"
#include "core/crypto/album_secret.hpp"
#include "tests/fake_service/exchange.hpp"
#include "tests/fake_service/storage.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace vantro_test {

// A user of the service: an account with its own master group.
struct ServiceUser {
    std::int64_t id = 0;
    std::string email;
    std::int64_t master_group_id = 0;
    std::optional<vantro_core::Timestamp> last_seen;  // latest authorised request of any of its devices
    std::optional<std::string> edition;               // what user/account-info answers; none: null
    // The password-protected master secret, padded standard base64 as
    // user/login answers it; none: null. Set only by seeding.
    std::optional<std::string> encrypted_master_secret;
};

struct GroupMember {
    std::int64_t user_id = 0;
    std::int64_t joined_seq = 0;
    friend bool operator==(const GroupMember&, const GroupMember&) = default;
};

struct ServiceGroup {
    enum class Kind { Master, Album };
    std::int64_t id = 0;
    Kind kind = Kind::Album;
    bool is_encrypted = false;
    std::int64_t creator = 0;           // a user id
    std::vector<GroupMember> members;   // in joining order
    std::int64_t last_change_seq = 0;
    // The sealed `content` bytes of the latest SetTitle pushed; none before one.
    std::optional<std::vector<std::uint8_t>> title;
    // Per user: the wire command names the service refuses from that user here.
    std::map<std::int64_t, std::set<std::string>> forbidden;
    // The journal, index = position; each entry as stored (author stamped).
    std::vector<nlohmann::json> journal;
    struct File {
        std::string key_xor;
        std::string ordering_time;
        friend bool operator==(const File&, const File&) = default;
    };
    // The files offered in this group (blob/suggest-uploads), by fingerprint.
    std::map<std::string, File> files;
    // The organisation the group belongs to; none for most groups.
    std::optional<std::int64_t> organisation;

    bool has_member(std::int64_t user) const;
    [[nodiscard]] std::optional<std::int64_t> joined_seq(std::int64_t user) const;
};

// One piece of a file inside a ticket.
struct TicketPiece {
    std::string content_fingerprint;  // hyphenated lower-case UUID text
    std::uint16_t piece_index = 0;
    friend bool operator==(const TicketPiece&, const TicketPiece&) = default;
};

// A download ticket announced to a device through notifications/user.
struct TicketNotice {
    std::int64_t id = 0;
    std::string url;                 // the pre-signed GET URL
    std::string resolution;          // "thumbnail", "screen", "full" or "original"
    std::vector<TicketPiece> files;
    vantro_core::Timestamp expires_at;  // no longer announced from then on (service clock)
    friend bool operator==(const TicketNotice&, const TicketNotice&) = default;
};

// A piece that members asked for and that the device may upload.
struct PieceRequestNotice {
    std::string content_fingerprint;
    std::string resolution;
    std::uint16_t piece_index = 0;
    friend bool operator==(const PieceRequestNotice&, const PieceRequestNotice&) = default;
};

// One item of a device's notification queue.
struct QueueItem {
    std::int64_t seq = 0;
    std::int64_t group = 0;  // the group it serves; announced only while the user is a member
    std::variant<TicketNotice, PieceRequestNotice> notice;
    bool withdrawn = false;  // stale (a fetched ticket, a satisfied request): no longer announced
    friend bool operator==(const QueueItem&, const QueueItem&) = default;
};

// One piece of one resolution of one file: the key of the piece store and
// of demand.
struct PieceKey {
    std::string content_fingerprint;
    std::string resolution;  // "thumbnail", "screen", "full" or "original"
    std::uint16_t piece_index = 0;
    friend auto operator<=>(const PieceKey&, const PieceKey&) = default;
};

struct ServiceTicket {
    enum class Kind { Upload, Download };
    // Issued; Put: its blob was uploaded; Confirmed: upload-complete named it;
    // Fetched: its blob was downloaded (at least once).
    enum class State { Issued, Put, Confirmed, Fetched };
    std::int64_t id = 0;
    Kind kind = Kind::Upload;
    std::string device;               // the device it was issued to
    std::int64_t group = 0;
    std::string resolution;
    std::vector<TicketPiece> files;
    std::vector<std::uint64_t> sizes;  // upload tickets: the offered size of each piece of `files`
    std::string object;                // the storage object it writes or reads
    std::string url;
    vantro_core::Timestamp expires_at;
    State state = State::Issued;

    TicketNotice notice() const;
    friend bool operator==(const ServiceTicket&, const ServiceTicket&) = default;
};

// A storage object as the service tracks it (its bytes: ServiceModel::object).
struct ServiceObject {
    std::string name;
    std::int64_t upload_ticket = 0;  // 0 for a seeded object
    bool complete = false;           // confirmed (or seeded): its pieces may be served
    friend bool operator==(const ServiceObject&, const ServiceObject&) = default;
};

// A device's open request for a piece.
struct Demand {
    PieceKey piece;
    std::string device;
    std::set<std::int64_t> groups;  // the groups it asked in
    vantro_core::Timestamp first_at;
    vantro_core::Timestamp last_at;
    friend bool operator==(const Demand&, const Demand&) = default;
};

// The bodies of the blob endpoints, as the handlers read them.
struct OfferedFileRecord {
    std::string content_fingerprint;
    std::string key_xor;        // as sent; the service never unmasks it
    std::string ordering_time;  // as sent
};
struct OfferedPieceRecord {
    std::string content_fingerprint;
    std::uint16_t piece_index = 0;
    std::uint64_t size = 0;
    bool if_recently_requested = false;
};
struct OfferedResolutionRecord {
    std::string resolution;
    std::vector<OfferedPieceRecord> pieces;
};
struct WantedPiece {
    PieceKey piece;
    std::vector<std::int64_t> group_ids;
};

// The password-protected form of a master secret as the program reads it
// (core/crypto/master_secret.hpp: salt, then the box under Argon2id of the
// password, ops 2 and 64 MiB), as padded standard base64: what a seeded user
// carries. Costs one Argon2id derivation.
std::string sealed_master_secret(const vantro_core::crypto::AlbumSecret& secret, std::string_view password);

// The ticket as notifications/user and the blob endpoints write it.
nlohmann::json ticket_json(const TicketNotice& ticket);

// An invitation as the service keeps it: the sealed payload and the group it
// opens; the service never sees the invitation secret.
struct ServiceInvitation {
    std::string id;                              // 64 lower-case hex digits
    std::vector<std::uint8_t> payload;           // the sealed bytes
    std::optional<std::int64_t> requested_group; // the request's group_id
    std::int64_t group = 0;
    bool is_encrypted = false;
    std::int64_t creator = 0;                    // a user id
};

class ServiceModel {
public:
    // ---- Accounts, devices and groups -------------------------------------
    // Ids come from separate counters: users from 1001, groups from 5001,
    // unless a test sets where the next one starts.
    void set_next_user_id(std::int64_t id);
    void set_next_group_id(std::int64_t id);

    struct AddedUser {
        std::int64_t user_id = 0;
        std::int64_t master_group_id = 0;
    };
    // A new user with a new master group (kind master, the user its creator
    // and only member).
    AddedUser add_user(std::string email = {});
    // Binds a device token (64 lower-case hex digits) to a user, replacing an
    // earlier binding.
    void bind_device(std::string token_hex, std::int64_t user_id);
    // Sets the edition that user/account-info answers for the user (none: null).
    void set_edition(std::int64_t user_id, std::optional<std::string> edition);
    // A new album group (the user its creator and only member), as
    // invitation/create without a group makes one. Returns its id.
    std::int64_t add_album(std::int64_t creator, bool is_encrypted = false);

    [[nodiscard]] std::optional<ServiceUser> user(std::int64_t id) const;
    [[nodiscard]] std::optional<ServiceGroup> group(std::int64_t id) const;
    std::vector<ServiceGroup> groups() const;  // by id
    [[nodiscard]] std::optional<ServiceInvitation> invitation(const std::string& id) const;
    bool invitations_empty() const;
    // The devices that hold the content (reported it held), by token.
    std::vector<std::string> holders(const std::string& fingerprint) const;

    // The user of a Bearer request's bound device, with the user's last_seen
    // set to now; or the refusal: 401 bad-credentials (missing or malformed
    // Authorization), 401 unknown-device (unknown or unbound token).
    [[nodiscard]] std::expected<std::int64_t, Reply> authorise(const RecordedRequest& request);
    // Nothing when the user is a member of the group; else 404 not-found
    // (no such group) or 403 not-a-member.
    [[nodiscard]] std::optional<Reply> refuse_non_member(std::int64_t user, std::int64_t group) const;

    // invitation/create for the caller, its body already read. A null group:
    // a new album group (the request's is_encrypted, the caller its creator
    // and only member). A known invitation id: a no-op answered as before when
    // the request is identical, else 409 invitation-exists.
    Reply create_invitation(std::int64_t user, std::string invitation_id, std::vector<std::uint8_t> payload,
                            std::optional<std::int64_t> group_id, bool is_encrypted);
    // ---- Joining by invitation (model_invitations.cpp) --------------------
    // invitation/join for the caller: 404 invitation-not-found for an unknown
    // id; else the caller's user becomes a member of the invitation's group
    // (joined_seq = the next seq; a member already: nothing changes, so a
    // link serves any number of joins) and the answer is 200
    // {"group_id","is_encrypted","organisation_id","payload"}: the payload in
    // padded URL-safe base64, the group's current encryption flag and its
    // organisation (null for none).
    Reply join_invitation(std::int64_t user, const std::string& invitation_id);
    // Control: attaches the group to an organisation (none: detaches it).
    // Stops the program on an unknown group.
    void set_group_organisation(std::int64_t group, std::optional<std::int64_t> organisation);

    // blob/report-held-files: the device becomes a holder of each content,
    // and open demand for them is queued to it (see above).
    Reply report_held_files(const std::string& device, const std::vector<std::string>& fingerprints);

    // ---- Sign-in (model_signin.cpp) ----------------------------------------
    // E-mail code flows: a six-digit code mailed to the outbox, valid 15
    // minutes by the service clock (a resend mails the same code and resets
    // that), closed after 5 wrong codes. The consume call's right code answers
    // "OK" with the header st-access-token: a sign-in token valid 1 hour,
    // which user/create and user/login both take until it expires. Unknown,
    // closed or consumed flows: "FLOW_NOT_FOUND" (status 200, as the service
    // words its refusals there).
    Reply signin_code(const std::string& email);
    Reply resend_signin_code(const std::string& device_id, const std::string& pre_auth_session_id);
    Reply consume_signin_code(const std::string& device_id, const std::string& pre_auth_session_id,
                              const std::string& code);
    // user/create and user/login for the calling device (64 hex digits, bound
    // or not): 401 invalid-token (unknown or expired token); create: 409
    // account-already-exists, else a new user (and master group) with the
    // token's address; login: 404 account-not-found, else the user with its
    // encrypted master secret or null. Both bind the device to the user,
    // replacing an earlier binding (login binds even when it answers a
    // protected secret: the unlock that follows asks the service nothing).
    Reply create_user(const std::string& device, const std::string& jwt);
    Reply login_user(const std::string& device, const std::string& jwt);

    // Controls. The last code mailed to the address, or none.
    [[nodiscard]] std::optional<std::string> last_code(const std::string& email) const;
    // Called with each code mailed (address, code), from the thread that
    // mails it and with the model's lock held: it must not call the model.
    using MailObserver = std::function<void(const std::string& address, const std::string& code)>;
    void set_mail_observer(MailObserver observer);
    // A user whose master secret is protected (encrypted_master_secret:
    // padded standard base64, see sealed_master_secret below).
    AddedUser add_protected_user(std::string email, std::string encrypted_master_secret);

    // ---- Journals and notifications (model_journal.cpp) -------------------
    // journal/push for the caller, its entries already checked
    // (journal_entry_fault): 404 not-found, 403 not-a-member; 422
    // {"detail":{"type":"command-not-allowed","rejected_command_types":[...]}}
    // naming each refused kind once, in batch order, appending nothing; else
    // 200 {"entry_index": index of the first entry}. An empty batch appends
    // nothing, bumps nothing and answers the journal's length.
    Reply push_journal(std::int64_t user, std::int64_t group, std::vector<nlohmann::json> entries);
    // journal/read: 200 {"entry_content":{"<i>":entry}} for every asked index
    // that exists and no other; 404 not-found, 403 not-a-member.
    Reply read_journal(std::int64_t user, std::int64_t group, const std::vector<std::int64_t>& indexes) const;
    // notifications/user for `device` (64 hex digits) of `user`: see above.
    Reply notifications(std::int64_t user, const std::string& device, std::int64_t since) const;

    // Test controls. Each one that changes what a device must learn takes the
    // next seq. All of them stop the program on an unknown group or user:
    // a test that names one has a fault of its own.
    //
    // Replaces the kinds (wire names, compared exactly) that `user` may not
    // push in `group`. No journal entry: see set_permissions.
    void forbid_kinds(std::int64_t group, std::int64_t user, std::set<std::string> wire_names);
    // What the service does when a member's rights change: forbid_kinds, and
    // a server-written SetPermissions {"forbidden","user_id"} appended to the
    // group's journal. Returns the entry's index.
    std::int64_t set_permissions(std::int64_t group, std::int64_t user, std::vector<std::string> forbidden);
    // Makes `user` a member of `group` (joined_seq = the next seq) and
    // returns the membership's joined_seq; a member already: nothing changes.
    std::int64_t add_member(std::int64_t group, std::int64_t user);
    // Appends {"author":null,"command":command,"time":now} to the journal as
    // the service writes it (no checks, no refusal) and returns its index.
    std::int64_t append_server_entry(std::int64_t group, nlohmann::json command);
    // A server-written JoinGroup {"group_id","group_secret"} in the master
    // journal of `user` (an e-mail invitation: the secret stays null).
    // Returns the entry's index.
    std::int64_t append_join_group(std::int64_t user, std::int64_t group,
                                   std::optional<std::vector<std::uint8_t>> sealed_group_secret = std::nullopt);
    // A copy of the group's journal (empty for an unknown group).
    std::vector<nlohmann::json> journal(std::int64_t group) const;
    // The current value of the notification sequence.
    std::int64_t seq() const;
    // Items per notifications/user answer (100 unless set; at least 1).
    void set_notification_page_size(std::size_t items);
    // true: "nothing new" is 200 {"groups":{},"next_query_since":seq,
    // "to_be_continued":false} instead of 204.
    void answer_no_news_with_200(bool on);
    // Queues an item for `device` (64 hex digits) and returns its seq.
    std::int64_t queue_ticket(const std::string& device, std::int64_t group, TicketNotice ticket);
    std::int64_t queue_piece_request(const std::string& device, std::int64_t group, PieceRequestNotice piece);
    // Marks the device's item with that seq stale; false when there is none.
    bool withdraw_queue_item(const std::string& device, std::int64_t seq);
    // The device's queue, in seq order, withdrawn items included.
    std::vector<QueueItem> queue(const std::string& device) const;

    // ---- Pieces and tickets (model_blobs.cpp) -----------------------------
    // The endpoints, for the caller's authorised device (see above).
    Reply suggest_uploads(std::int64_t user, const std::string& device, std::int64_t group,
                          const std::vector<OfferedFileRecord>& files,
                          const std::vector<OfferedResolutionRecord>& items);
    Reply upload_complete(const std::string& device, const std::vector<std::int64_t>& ticket_ids);
    Reply get_blobs(std::int64_t user, const std::string& device, const std::vector<WantedPiece>& pieces);

    // Controls.
    void set_next_ticket_id(std::int64_t id);
    // On: a new piece (if_recently_requested false) gets a ticket only when
    // someone asked for it, so uploads go through requests.
    void set_demand_only(bool on);
    // At most this many pieces per upload ticket; 0 (the default): no limit.
    void set_max_pieces_per_ticket(std::size_t pieces);
    // How long a new ticket is valid (1 h unless set). Zero or less issues
    // tickets that have already expired.
    void set_ticket_lifetime(std::chrono::seconds lifetime);
    // On: upload-complete stores every piece the ticket lists, whether the
    // blob carries it or not.
    void trust_upload_tickets(bool on);
    // The scheme, host and port that ticket URLs begin with (FakeService sets
    // its origin).
    void set_storage_origin(std::string origin);

    // Seeding: a complete object holding `bytes`, every entry of its framing
    // in the piece store (and its demand served, as after an upload). Returns
    // the object's name. Stops the program on bytes that are no blob or that
    // mix resolutions.
    std::string seed_blob(std::string bytes);
    // A download ticket for `device` over every stored piece of `object`,
    // queued under `group` as upload-complete would. Stops the program on an
    // object that serves no piece.
    TicketNotice queue_download_ticket(const std::string& device, std::int64_t group, const std::string& object);

    // Inspection.
    std::vector<ServiceTicket> tickets() const;  // by id
    [[nodiscard]] std::optional<ServiceTicket> ticket(std::int64_t id) const;
    std::vector<ServiceObject> objects() const;  // by name
    std::map<PieceKey, std::string> piece_store() const;  // piece -> object
    std::vector<Demand> demand() const;          // by piece, then device

    // ---- Device link (model_link.cpp) ------------------------------------
    // A link channel belongs to the device that created it: only that device
    // may read it (else 403 not-the-creator; unknown id: 404 not-found). Its
    // payload is what a test deposited, as base64 text, from the poll the test
    // named on. /user/recover binds the caller's device to the user whose
    // recovery key it sends (else 404 not-found) and answers
    // {"master_group_id","user_email","user_id"}, the e-mail null when the
    // user has none (empty).
    Reply create_link_channel(const std::string& device);
    Reply read_link_channel(const std::string& device, const std::string& channel_id);
    Reply recover_account(const std::string& device, const std::string& recovery_key);

    // Controls. A new channel expires `lifetime` after its creation by the
    // service clock (10 min unless set; zero or less: already expired).
    void set_link_channel_lifetime(std::chrono::seconds lifetime);
    void set_recovery_key(std::int64_t user, std::string recovery_key);
    // The channel's reads answer `encrypted_payload` from its `poll`-th read
    // on (counted from 1; a read already past: the next one). Stops the
    // program on an unknown channel.
    void deposit_link_payload(const std::string& channel_id, std::string encrypted_payload, std::size_t poll);
    // The linking phone: reads the channel id and public key from the QR
    // text, seals {"recovery_key","secret"} for that key (libsodium's sealed
    // box) and deposits it as above. The secret is sent as given (base64
    // text of the master secret). Returns the channel id; stops the program
    // on a QR text that is not a link.
    std::string play_linking_phone(std::string_view qr_content, const std::string& recovery_key,
                                   const std::string& secret, std::size_t poll = 1);
    // How many times the channel was read (0 for an unknown one).
    std::size_t link_reads(const std::string& channel_id) const;

    // ---- Organisations (model_organisations.cpp) --------------------------
    // An organisation (ids from 9001 unless set) has members, each with the
    // role "admin" or "member", and album groups that belong to it. The
    // endpoints, for the caller's user (unknown organisation: 404 not-found):
    //   organisation/list: the user's organisations by id, "role" the user's
    //     role, "members" null (the member list when a test asks for it).
    //   organisation/list-members: admins only (else 403 not-an-admin); the
    //     members by user id, "email" null for a user without an address.
    //   organisation/set-role: admins only; a role other than "admin" or
    //     "member": 422 invalid-role; an unknown user: 404 not-found; a user
    //     outside the organisation joins it with the role; demoting the last
    //     admin: 409 last-admin.
    //   organisation/remove-member: an admin, or the member leaving (else 403
    //     not-an-admin); a user outside it: 404 not-found; the last admin:
    //     409 last-admin. The user's group memberships stay.
    //   organisation/list-albums: members only (else 403
    //     not-an-organisation-member); every group of the organisation that
    //     has a title, joined or not, by group id, the title in padded
    //     standard base64.
    //   organisation/join-album: the group (unknown: 404 not-found) must
    //     belong to an organisation of which the user is a member (else 403
    //     not-an-organisation-member); the user joins it (joined_seq = the
    //     next seq; a member already: nothing changes). 200 {}.
    // And in journal/push: a SetOrganisation naming an organisation that the
    // pusher is not a member of, and EnableClientSideEncryption in a group of
    // an organisation (whose members must read its titles), are refused as
    // command-not-allowed; an accepted SetOrganisation attaches the group to
    // its organisation, and the service then appends SetOrganisationName
    // {"name"} to the group's journal.
    struct Organisation {
        std::int64_t id = 0;
        std::string name;
        std::map<std::int64_t, std::string> roles;  // user -> "admin" or "member"
        friend bool operator==(const Organisation&, const Organisation&) = default;
    };
    Reply list_organisations(std::int64_t user) const;
    Reply list_organisation_members(std::int64_t user, std::int64_t organisation) const;
    Reply set_organisation_role(std::int64_t user, std::int64_t organisation, std::int64_t member,
                                const std::string& role);
    Reply remove_organisation_member(std::int64_t user, std::int64_t organisation, std::int64_t member);
    Reply list_organisation_albums(std::int64_t user, std::int64_t organisation) const;
    Reply join_organisation_album(std::int64_t user, std::int64_t group);

    // Controls; each stops the program on an unknown organisation, user or
    // group. Roles are stored as given (a test may seed an odd one).
    void set_next_organisation_id(std::int64_t id);
    std::int64_t add_organisation(std::string name, std::map<std::int64_t, std::string> roles);
    // A new album group of the organisation, `creator` its creator and only
    // member. With a title: a SetTitle {content = the bytes} entry by the
    // creator in its journal, as if pushed, which makes it the group's title.
    std::int64_t add_organisation_album(std::int64_t organisation, std::int64_t creator,
                                        std::optional<std::vector<std::uint8_t>> sealed_title);
    // On: organisation/list also carries each organisation's member list.
    void list_organisations_with_members(bool on);
    [[nodiscard]] std::optional<Organisation> organisation(std::int64_t id) const;
    // The organisation the group belongs to, or none.
    [[nodiscard]] std::optional<std::int64_t> organisation_of_group(std::int64_t group) const;

private:
    std::int64_t next_organisation_id_ = 9001;
    bool organisations_with_members_ = false;
    std::map<std::int64_t, Organisation> organisations_;
    nlohmann::json organisation_members_json_locked(const Organisation& organisation) const;
    [[nodiscard]] bool organisation_refuses_locked(std::int64_t user, std::int64_t group,
                                                   const nlohmann::json& entry) const;
    void attach_pushed_organisations_locked(ServiceGroup& group, const std::vector<nlohmann::json>& pushed);

public:
    // ---- Clock, log, storage ----------------------------------------------
    // The service clock: real UTC time unless a test sets or advances it.
    vantro_core::Timestamp now() const;
    void set_clock(vantro_core::Timestamp fixed);
    void advance_clock(std::chrono::seconds by);

    // Request log. `log_request` numbers the request and returns its number.
    std::uint64_t log_request(RecordedRequest request);
    // `answer` is nothing when the connection was cut before an answer head.
    void log_answer(std::uint64_t number, std::string rule, std::optional<Reply> answer);
    std::vector<RecordedRequest> requests() const;
    // How many requests were logged so far (without copying them).
    std::size_t request_count() const;

    void report_violation(std::string text);
    std::vector<std::string> violations() const;

    // Blob storage (see storage.hpp); `presign` returns the path and query.
    std::string presign(const std::string& object, StorageOp op, std::int64_t ticket, std::int64_t expires_at);
    void revoke_ticket(std::int64_t ticket);
    Reply serve_storage(const RecordedRequest& request);
    void store_object(const std::string& object, std::string bytes);
    [[nodiscard]] std::optional<std::string> object(const std::string& object) const;

    // Waits until `predicate` holds, re-checking after every change; false on
    // timeout. The predicate runs without the lock and may call any method.
    [[nodiscard]] bool wait_for(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) const;

private:
    vantro_core::Timestamp now_locked() const;
    void changed();  // with the lock held

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_cv_;
    std::uint64_t version_ = 0;

    std::optional<vantro_core::Timestamp> fixed_clock_;
    std::chrono::seconds clock_offset_{0};
    std::vector<RecordedRequest> requests_;

    std::int64_t next_user_id_ = 1001;
    std::int64_t next_group_id_ = 5001;
    std::int64_t seq_ = 0;
    std::map<std::int64_t, ServiceUser> users_;
    std::map<std::int64_t, ServiceGroup> groups_;
    std::map<std::string, std::optional<std::int64_t>> devices_;  // token -> bound user
    std::map<std::string, ServiceInvitation> invitations_;
    std::map<std::string, std::set<std::string>> holders_;        // fingerprint -> devices
    std::map<std::string, std::vector<QueueItem>> queues_;         // device -> items in seq order
    std::size_t notification_page_size_ = 100;
    bool no_news_as_200_ = false;
    ServiceGroup& known_group_locked(std::int64_t id);
    std::int64_t append_locked(ServiceGroup& group, std::vector<nlohmann::json> entries);
    ServiceGroup& new_group_locked(ServiceGroup::Kind kind, bool is_encrypted, std::int64_t creator);
    std::vector<std::string> violations_;
    BlobStorage storage_;

    // Sign-in.
    struct CodeFlow {
        std::string device_id;
        std::string email;
        std::string code;
        vantro_core::Timestamp expires_at;
        int wrong_attempts = 0;
        bool closed = false;  // consumed, or too many wrong codes
    };
    struct SigninToken {
        std::string email;
        vantro_core::Timestamp expires_at;
    };
    std::map<std::string, CodeFlow> code_flows_;  // by preAuthSessionId
    std::map<std::string, SigninToken> signin_tokens_;
    std::vector<std::pair<std::string, std::string>> outbox_;  // (address, code), in sending order
    MailObserver mail_observer_;
    void mail_locked(const std::string& address, const std::string& code);
    // The address of a live sign-in token, or 401 invalid-token.
    [[nodiscard]] std::expected<std::string, Reply> token_email_locked(const std::string& jwt) const;

    // Pieces and tickets.
    std::int64_t next_ticket_id_ = 700001;
    bool demand_only_ = false;
    std::size_t max_pieces_per_ticket_ = 0;
    std::chrono::seconds ticket_lifetime_{3600};
    bool trust_upload_tickets_ = false;
    std::string storage_origin_;
    std::size_t seeded_objects_ = 0;
    std::map<std::int64_t, ServiceTicket> tickets_;
    std::map<std::string, ServiceObject> objects_;
    std::map<PieceKey, std::string> piece_store_;
    std::map<PieceKey, std::map<std::string, Demand>> demand_;  // piece -> device -> demand

    std::int64_t queue_locked(const std::string& device, std::int64_t group,
                              std::variant<TicketNotice, PieceRequestNotice> notice);
    [[nodiscard]] std::optional<std::int64_t> user_of_locked(const std::string& device) const;
    ServiceTicket& issue_ticket_locked(ServiceTicket::Kind kind, const std::string& device, std::int64_t group,
                                       std::string resolution, std::vector<TicketPiece> files, std::string object);
    void store_pieces_locked(const std::string& object, const std::vector<PieceKey>& pieces);
    void after_storage_locked(const RecordedRequest& request, const Reply& reply);

    // Device link.
    struct LinkChannel {
        std::string creator;  // device token
        vantro_core::Timestamp expires_at;
        std::size_t reads = 0;
        std::optional<std::string> payload;
        std::size_t payload_from_read = 0;
    };
    std::map<std::string, LinkChannel> link_channels_;
    std::size_t next_link_channel_ = 1;
    std::chrono::seconds link_channel_lifetime_{600};
    std::map<std::string, std::int64_t> recovery_keys_;  // key -> user

public:
    // ---- Album members and e-mail invitations (model_groups.cpp) ----------
    // The endpoints, for the caller's user; each needs membership of the
    // group (404 not-found, 403 not-a-member).
    // group/list-members: 200 {"members":[{"last_seen","user_id"}]} in joining
    // order, last_seen the member's as RFC 3339 text, or null.
    Reply list_group_members(std::int64_t user, std::int64_t group) const;
    // group/remove-member: allowed for oneself and for the group's creator
    // (else 403 not-allowed); a target that is no member: 404 not-found.
    // Removes the membership and the target's forbidden kinds; 200 {}.
    Reply remove_group_member(std::int64_t user, std::int64_t group, std::int64_t target);
    // invitation/by-email: no user has that address (compared exactly), or
    // that user shares no album group with the caller: 422 no-shared-group.
    // Else 200 {}: the invitee becomes a member (joined_seq = the next seq), a
    // server-written JoinGroup {"group_id","group_secret":null} goes to the
    // invitee's master journal and a mail to the outbox. An invitee who is a
    // member already: 200 {}, nothing changes.
    Reply invite_by_email(std::int64_t user, std::int64_t group, const std::string& email);
    // The e-mail invitations sent, (address, group), in sending order.
    std::vector<std::pair<std::string, std::int64_t>> invitation_mails() const;

private:
    std::vector<std::pair<std::string, std::int64_t>> invitation_mails_;

public:
    // ---- Test controls of the standalone fake (model_control.cpp) --------
    // The user with exactly this address, or none.
    [[nodiscard]] std::optional<ServiceUser> user_by_email(const std::string& email) const;
    // A new organisation without members: the next id, or `id` when given
    // (and then the next id after it, unless that is lower than the next id
    // already). 409 organisation-exists for an id in use; else its id.
    [[nodiscard]] std::expected<std::int64_t, Reply> create_organisation(std::optional<std::int64_t> id, std::string name);
    // Puts the user into the organisation with the role ("admin" or "member"),
    // replacing an earlier role: 404 not-found for an unknown organisation or
    // user, 422 invalid-role; nothing on success.
    [[nodiscard]] std::optional<Reply> set_organisation_member(std::int64_t organisation, std::int64_t user,
                                                               const std::string& role);
    // The request log without headers and bodies: each logged request with a
    // number above `since`, in order (cheap enough to scan on every change).
    struct LoggedCall {
        std::uint64_t number = 0;
        std::string method;
        std::string path;
        int status = 0;  // 0 until answered
        std::optional<std::int64_t> user;
    };
    std::vector<LoggedCall> calls_since(std::uint64_t since) const;
    // Wakes every wait_for to check its predicate again (a waiter that ends
    // for a reason outside the model).
    void wake_waiters();

private:
    [[nodiscard]] std::optional<std::int64_t> user_of_request_locked(const RecordedRequest& request) const;
};

}  // namespace vantro_test
