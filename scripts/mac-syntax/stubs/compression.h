// Parse-only: Apple's compression.h declarations used by the launcher.
#include <stddef.h>
#include <stdint.h>
// COMPRESSION_ZLIB means bare DEFLATE data, so a zlib header and checksum around the stream must
// be stripped first.
typedef enum { COMPRESSION_LZ4 = 0x100, COMPRESSION_ZLIB = 0x205, COMPRESSION_LZMA = 0x306, COMPRESSION_LZ4_RAW = 0x101, COMPRESSION_BROTLI = 0xB02, COMPRESSION_LZFSE = 0x801 } compression_algorithm;
#ifdef __cplusplus
extern "C" {
#endif
// Returns the bytes written; output that doesn't fit is cut off, so a result equal to dst_size may
// be incomplete.
size_t compression_decode_buffer(uint8_t *dst_buffer, size_t dst_size, const uint8_t *src_buffer, size_t src_size, void *scratch_buffer, compression_algorithm algorithm);
#ifdef __cplusplus
}
#endif
