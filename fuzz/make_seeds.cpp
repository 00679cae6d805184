// Writes the binary seed inputs of fuzz/corpus/ (images, EXIF containers,
// sealed streams) from the test fixtures, so they can be made again after a
// format change:
//
//   build/fuzz/fuzz_make_seeds fuzz/corpus
//
// The text seeds (JSON, answers, headers, codecs, scripts) are kept by hand.
#include "core/crypto/journal.hpp"
#include "core/crypto/stream.hpp"
#include "core/sync/upload/transfer_blob.hpp"
#include "tests/support/image_fixtures.hpp"

#include <sodium.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace {

using vantro_test::Bytes;
namespace fs = std::filesystem;

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void write(const fs::path& file, const Bytes& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The run header of streams_fuzz.cpp: mode, change, where (4), with, large, size (4).
Bytes stream_run(std::uint8_t mode, std::uint8_t change, std::uint32_t where, std::uint8_t large,
                 std::uint32_t large_size, std::string_view plaintext) {
    Bytes b{mode, change};
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(where >> (8 * i)));
    b.push_back(0x11);
    b.push_back(large);
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(large_size >> (8 * i)));
    b.insert(b.end(), plaintext.begin(), plaintext.end());
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || sodium_init() < 0) {
        std::cerr << "usage: fuzz_make_seeds <corpus folder>\n";
        return 2;
    }
    const fs::path corpus = argv[1];

    vantro_test::ExifFields fields;
    fields.ifd0 = {vantro_test::exif_short(0x0112, 6), vantro_test::exif_ascii(0x0132, "2021:01:01 10:00:00")};
    fields.ifd0_exif = {vantro_test::exif_ascii(0x9003, "2023:06:15 14:30:00"),
                        vantro_test::exif_ascii(0x9011, "+02:00")};
    const Bytes exif = vantro_test::build_exif(fields);
    const auto image = vantro_test::quadrant_image(12, 8);
    const auto alpha = vantro_test::solid_image(5, 3, {10, 200, 30}, vantro_core::image_utils::PixelLayout::Rgba);

    std::vector<std::pair<std::string, Bytes>> images{
        {"jpeg_exif.jpg", vantro_test::jpeg_file(image, exif, 50)},
        {"png_exif.png", vantro_test::png_file(image, exif)},
        {"png_alpha.png", vantro_test::png_file(alpha)},
        {"webp_exif.webp", vantro_test::webp_file(image, exif)},
        {"gif.gif", vantro_test::gif_file(image)},
        {"bmp.bmp", vantro_test::bmp_file(image)},
        {"tiff_rotated.tiff", vantro_test::tiff_file(image, 8)},
    };
    if (auto heic = vantro_test::heif_file(image, vantro_test::HeifKind::Heic, 6, exif, 3)) {
        images.emplace_back("heic_exif.heic", std::move(*heic));
    }
    if (auto avif = vantro_test::heif_file(image, vantro_test::HeifKind::Avif, 1)) {
        images.emplace_back("avif.avif", std::move(*avif));
    }
    for (const auto& [name, bytes] : images) {
        write(corpus / "images" / name, bytes);
        if (name.find("exif") != std::string::npos || name.find("tiff") != std::string::npos) {
            write(corpus / "exif" / name, bytes);
        }
    }
    write(corpus / "exif" / "block.tiff", exif);

    // A real stream and journal content to open, and runs that seal and change them.
    std::array<std::uint8_t, 32> key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x42 + i);
    const std::string_view plain = "{\"type\":\"SetTitle\",\"title\":\"Holidays\"}";
    const auto stream = vantro_core::crypto::encrypt_stream(as_bytes(plain), key);
    Bytes open_stream{0};
    open_stream.insert(open_stream.end(), stream.begin(), stream.end());
    write(corpus / "streams" / "open_stream", open_stream);
    vantro_core::crypto::AlbumSecret secret;
    secret.bytes = key;
    const auto entry = vantro_core::crypto::encrypt_journal_entry(secret, as_bytes(plain));
    Bytes open_entry{0};
    open_entry.insert(open_entry.end(), entry.begin(), entry.end());
    write(corpus / "streams" / "open_journal_content", open_entry);
    write(corpus / "streams" / "stream_unchanged", stream_run(1, 0, 0, 0, 0, plain));
    write(corpus / "streams" / "stream_flipped", stream_run(1, 1, 30, 0, 0, plain));
    write(corpus / "streams" / "stream_cut", stream_run(1, 2, 40, 0, 0, plain));
    write(corpus / "streams" / "stream_one_full_chunk_appended", stream_run(1, 3, 0, 1, 1024 * 1024, "ab"));
    write(corpus / "streams" / "stream_two_chunks_and_a_bit_cut", stream_run(1, 2, 1024 * 1024 + 100, 1, 2 * 1024 * 1024 + 5, "xyz"));
    write(corpus / "streams" / "journal_unchanged", stream_run(2, 0, 0, 0, 0, plain));
    write(corpus / "streams" / "journal_version_flipped", stream_run(2, 1, 0, 0, 0, plain));
    write(corpus / "streams" / "journal_appended", stream_run(2, 3, 0, 0, 0, ""));

    // Transfer blobs read whole (run 0), under the keys of transfer_blob_fuzz.cpp:
    // files with fingerprints ending in 1 and 2, keys of 32 bytes 0x01 and 0x02.
    const auto file_entry = [](std::uint8_t file, vantro_core::Resolution resolution, vantro_core::PieceIndex piece,
                               std::string_view plaintext) {
        vantro_core::sync::upload::dao::TicketPayload piece_entry{{}, resolution, piece, {}};
        piece_entry.fingerprint.bytes.back() = file;
        std::array<std::uint8_t, 32> file_key{};
        file_key.fill(file);
        const auto sealed = vantro_core::crypto::encrypt_stream(as_bytes(plaintext), file_key);
        piece_entry.payload.assign(sealed.begin(), sealed.end());
        return piece_entry;
    };
    const auto blob_run = [](std::span<const vantro_core::sync::upload::dao::TicketPayload> entries) {
        Bytes run{0};
        const auto blob = vantro_core::sync::upload::write_transfer_blob(entries);
        run.insert(run.end(), blob.begin(), blob.end());
        return run;
    };
    auto unknown = file_entry(9, vantro_core::Resolution::Screen, 0, "elsewhere");
    unknown.payload.resize(5);
    const std::vector<vantro_core::sync::upload::dao::TicketPayload> pieces{
        file_entry(1, vantro_core::Resolution::Original, 0, "first eight MiB"),
        file_entry(2, vantro_core::Resolution::Full, 0, "tile 0 0"),
        unknown,
        file_entry(1, vantro_core::Resolution::Original, 1, "second eight MiB"),
    };
    write(corpus / "transfer_blob" / "three_files", blob_run(pieces));
    write(corpus / "transfer_blob" / "version_only", Bytes{0, 0x31});
    write(corpus / "transfer_blob" / "empty_payload", blob_run(std::vector{file_entry(2, vantro_core::Resolution::Thumbnail, 0, "")}));
    // Runs that write a blob (run 1): three entries (file 1, unknown, file 2),
    // then unchanged, a byte flipped, cut, bytes appended.
    for (const auto& [name, change] : {std::pair{"written_unchanged", 0}, {"written_flipped", 1}, {"written_cut", 2},
                                       {"written_appended", 3}}) {
        Bytes run{1, 3, 0, 2, 4, 0, 12, 2, 1, 0, 0, 7, 1, 3, 1, 0, 20};
        run.push_back(static_cast<std::uint8_t>(change));
        for (std::uint8_t b : {60, 0, 0, 0, 0x5a}) run.push_back(b);
        const std::string_view text = "plaintexts of the pieces, cut one after the other";
        run.insert(run.end(), text.begin(), text.end());
        write(corpus / "transfer_blob" / name, run);
    }
    return 0;
}
