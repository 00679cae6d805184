// The fallback journal key: one fixed 32-byte value that stands in for the
// album secret wherever an album without end-to-end encryption needs one (its
// sealed journal fields, the mask of its file keys) and that seals the titles
// of organisation albums.
//
// It is a shared protocol value, not a secret: every client uses the same
// value (the build setting VANTRO_FALLBACK_JOURNAL_KEY, whose default every
// build that talks to the others keeps), so what it seals is readable by
// anyone who holds the program. Never log it.
#pragma once

#include "core/crypto/album_secret.hpp"

namespace vantro_core::crypto {

// The key, as an album secret. Any thread.
const AlbumSecret& fallback_journal_key();

}  // namespace vantro_core::crypto
