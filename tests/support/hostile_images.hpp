// Hostile image files: each a kind of file that once cost a decoder, or the
// libraries behind it, far more memory or time than its size (a small file
// declaring a huge image, padding that grew a budget, structures a library
// walks again and again), made here or read from fuzz/regressions/images/,
// with what the decoders must answer. The decode memory tests measure each
// one's peak in a child process; the hostile-images benchmark times each one.
#pragma once

#include "tests/support/image_fixtures.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantro_test {

struct HostileImage {
    std::string name;
    Bytes file;
    // A part of the decoders' refusal, or empty: the file decodes (within
    // its budget).
    std::string refusal;
};

// Every hostile kind, the largest form of each that a test can make in
// memory (files of up to some 40 MiB).
[[nodiscard]] std::vector<HostileImage> hostile_images();

// A file of fuzz/regressions/images/.
[[nodiscard]] Bytes image_regression(const std::string& name);

// A RIFF chunk the decoder does not know, of `padding` bytes, appended, with
// the RIFF size set again.
[[nodiscard]] Bytes webp_padded(Bytes webp, std::size_t padding);
// An animation on a canvas of width x height whose one frame is a lossless
// 4 x 4 image at its top left, padded to get past the file-size budget.
[[nodiscard]] Bytes webp_animation_on_canvas(std::uint32_t width, std::uint32_t height, std::size_t padding);
// A 4 x 4 GIF on a screen of width x height, with a comment of `comment`
// bytes before its image.
[[nodiscard]] Bytes gif_on_screen(std::uint16_t width, std::uint16_t height, std::size_t comment);
// The JPEG with its frame's size set to width x height and `padding` bytes
// of comment segments after its start.
[[nodiscard]] Bytes jpeg_padded_claiming(Bytes jpeg, std::uint16_t width, std::uint16_t height, std::size_t padding);
// A progressive greyscale JPEG of `scans` scans.
[[nodiscard]] Bytes many_scan_jpeg(int scans);
// An `mdat` box of `size` zero bytes appended to a HEIF file: data no item
// refers to.
[[nodiscard]] Bytes with_unreferenced_mdat(Bytes file, std::uint32_t size);

// The JPEG with `count` APP2 ICC_PROFILE segments of one byte of profile
// each after its start (numbered as one profile's chunks, mod 256): a head
// that exiv2 walks once for every segment.
[[nodiscard]] Bytes jpeg_with_icc_segments(Bytes jpeg, std::size_t count);

}  // namespace vantro_test
