// The largest answer body the program reads, by kind of answer. Every answer
// is read whole into memory, so without a bound a server that never stops
// sending (broken, hostile, or a proxy's page that goes on for ever) takes
// the program's memory with it. Each limit lies far above anything a
// legitimate answer of its kind reaches; an answer that passes its limit is
// not read further, its connection is dropped and the request fails
// (HttpPool: TransportFailure::Kind::TooLarge; the Client's calls:
// ServerError(answer_too_large_text)).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vantro_core::client::answer_limits {

// The JSON answers of the service's API, and the bodies of its refusals. The
// largest legitimate ones are a journal read and a notification poll, whose
// batches the service keeps to 100 entries or items of a few kilobytes each:
// well under a mebibyte.
inline constexpr std::uint64_t service_json = std::uint64_t{64} << 20;

// The answer of blob storage to an upload (PUT): empty, or a short status
// text; the upload step reads only its status.
inline constexpr std::uint64_t storage_upload = std::uint64_t{1} << 20;

// A transfer blob, per piece its ticket lists: the largest piece is a slice
// of an original, 8 MiB of plaintext (a thumbnail, screen copy or tile is far
// smaller), and its entry head, 8-byte prefix and stream framing add a few
// hundred bytes. Twice that leaves room for any framing.
inline constexpr std::uint64_t blob_per_piece = std::uint64_t{16} << 20;

// The whole blob of a ticket listing `pieces` pieces: the version byte and
// the pieces' share.
constexpr std::uint64_t blob(std::size_t pieces) { return 1 + std::uint64_t{pieces} * blob_per_piece; }

// The update manifest: a JSON object holding a version, an address and the
// base64 of a four-line signature file (under a kilobyte), with whatever
// notes the web host adds.
inline constexpr std::uint64_t update_manifest = std::uint64_t{1} << 20;

// The update package: the program's own executable, tens of mebibytes.
inline constexpr std::uint64_t update_package = std::uint64_t{1} << 30;

// The ServerError text of a Client call whose answer passed its limit.
inline constexpr std::string_view answer_too_large_text = "Answer too large";

}  // namespace vantro_core::client::answer_limits
