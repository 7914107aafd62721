#pragma once
// A minimal PNG writer: 8-bit greyscale, one IDAT of stored (uncompressed)
// deflate blocks. Images here are small and short-lived, so skipping compression
// keeps the writer short and free of a compression dependency.
#include <cstdint>
#include <string>
#include <string_view>

namespace nimbrel::qr {

// The PNG chunk checksum (CRC-32, reflected polynomial EDB88320).
std::uint32_t png_crc32(std::string_view bytes, std::uint32_t crc = 0);
// The zlib checksum; 1 for no data.
std::uint32_t adler32(std::string_view bytes);

// Appends one chunk (length, type, data, CRC of type and data) to `out`.
void write_png_chunk(std::string& out, std::string_view type, std::string_view data);

// The zlib stream (header 78 01, stored blocks of at most 65,535 bytes, Adler-32).
std::string zlib_stored(std::string_view raw);

// A whole PNG file. `raw` is the image data with a filter byte before each row:
// height × (width + 1) bytes of 8-bit greyscale.
std::string write_png(std::uint32_t width, std::uint32_t height, std::string_view raw);

}  // namespace nimbrel::qr
