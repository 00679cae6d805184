// The checksum of a file's content, read in chunks of 8192 bytes.
#pragma once

#include "core/checksum.hpp"

#include <cstdio>
#include <expected>
#include <memory>
#include <system_error>

namespace vantro_core::checksum {

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

// An open file owned by whoever holds it; closed when it goes.
using OwnedFile = std::unique_ptr<std::FILE, FileCloser>;

// The Checksum of the file from its current position to its end. Takes the
// file over and closes it in every case. A read error stops the computation
// and is returned as it was reported.
std::expected<Checksum, std::error_code> checksum_file(OwnedFile file);

}  // namespace vantro_core::checksum
