// The download step: brings the pieces this device wants (file_pieces rows
// without payload) from blob storage into the database, and turns a
// resolution whose pieces have all arrived into a stored copy on disk.
//
// One run does one of two things:
//
// 1. Finish a complete resolution, if there is one: rebuild its bytes
//    (pieces::rebuild_resolution) and write them where this device keeps that
//    resolution (safe_write_file_resolution_content_everywhere), then derive
//    the file's thumbnail. An original is written only when its BLAKE2b-256
//    digest is the file's key: the key names the content, so a peer's pieces
//    that assemble into other bytes are never stored under it. Outcomes, all
//    work done:
//      - written: the pieces are gone (the write removes them);
//      - the pieces do not rebuild: Warn "Failed to save a file: {cause}",
//        the pieces are deleted;
//      - the write failed, or an original does not match its key: Warn
//        "Failed to save a file: {cause}", the pieces are deleted and
//        scheduled again, stamped as requested now, so the request step asks
//        for them on its usual timing (a full disk costs no download loop,
//        and the photo is not lost on this device).
//
// 2. Otherwise work on the next download ticket (thumbnails first). Its fate:
//      - expired (strictly before now; one expiring this millisecond is
//        used): deleted unfetched, work done;
//      - its album gone, or archived: deleted unfetched with Info "Skipping
//        download ticket coming from not found album" / "Skipping download
//        ticket on archived album", work done;
//      - a wanted resolution of one of its files derived from a better copy
//        held here (each file tried once; a failure other than NoSource is
//        Warn "Failed to derive {} of {}: {}"): kept for its other pieces,
//        work done;
//      - no piece of it wanted: deleted unfetched with Info "Skipping download
//        since no file_resolutions are leeched for {}", work done;
//      - fetched (Info "Initiating download of {url}, files : {}, res {}"):
//          no answer at all            kept, the pass ends with ConnectionFailure
//          500-599                     kept, the pass ends with ServerError("blob storage 5xx")
//          any other status but 2xx    deleted, work done
//          2xx, body cut short         kept, the pass ends with IncompleteBody
//          blob unreadable             Warn "Download failed, parsing error {}";
//                                      marked 'corrupted_download' for good, work done
//          blob read                   deleted, work done
//    Of a blob read, each entry's plaintext is stored only into the row of
//    its own (file, resolution, piece) while that row's payload is still null
//    (Info "Downloaded a file piece: ..."); any other entry is dropped (Info
//    "Ignoring file {} at res {}, since we were not leeching it"). The stores
//    and the ticket's delete are one transaction. Pieces the blob did not
//    deliver stay wanted.
//    An original whose every wanted piece is in the blob is not stored: it is
//    rebuilt from the blob's pieces (and those held from earlier blobs) and
//    finished as in 1. at once, before the ticket's delete, so that a stop
//    in between leaves a ticket with nothing wanted, dropped unfetched next
//    time. Its pieces are the large ones; storing them only to read them
//    back on the next run would cost more than the rest of the download.
//
// The GET carries no header of its own (no Authorization). A ticket's URL
// reaches the log only without its query string (the storage signature).
// A failure of the step's own database statements ends the pass with its
// DbError, leaving the ticket and the pieces as they were (a blob's stores
// and its ticket's delete go together or not at all); the next pass tries
// again. (Deriving and writing copies stop the program on theirs.)
//
// Log target vantro_core::sync::download. Runs on the sync thread; each
// database operation holds the connection lock for itself only, never across
// the request.
#pragma once

#include "core/sync/step.hpp"

#include <string_view>

namespace vantro_core::sync::download {

inline constexpr std::string_view log_target = "vantro_core::sync::download";

// The ServerError text of a storage answer in 500-599.
inline constexpr std::string_view storage_5xx_text = "blob storage 5xx";

[[nodiscard]] StepResult download(StepContext& ctx);

}  // namespace vantro_core::sync::download
