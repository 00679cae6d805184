// How the program's allocator treats large blocks.
#pragma once

namespace app_lib {

// Photos pass through the program as blocks of several megabytes (a file's
// bytes, a reduced image, its RGBA copy for the clipboard). By default glibc
// maps each such block fresh and unmaps it when freed, so every copy pays for
// faulting in and zero-filling new pages, which costs more than decoding the
// photo. Blocks up to 32 MiB are taken from the heap instead and up to
// 32 MiB of freed memory stays there for the next photo.
void keep_freed_photo_memory();

}  // namespace app_lib
