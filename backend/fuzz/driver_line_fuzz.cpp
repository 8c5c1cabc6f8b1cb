// The stdio driver's input side: arbitrary bytes, cut into lines in uneven chunks, each
// line checked as a call. Whatever arrives, every reply line the driver would write must
// be JSON, and no line may outgrow the reader's bound.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cli/stdio_driver.hpp"
#include "transport.hpp"

namespace {

// Small, so that fuzzed inputs reach the over-long path too.
constexpr std::size_t kLineBound = 4096;

void check_line(tavon::LineReader::Line line) {
  if (line.too_long) {
    if (!line.text.empty()) std::abort();
    return;
  }
  if (line.text.size() > kLineBound) std::abort();
  auto call = tavon::decode_call(line.text);
  std::string reply = call ? tavon::reply_message(tavon::kStdioReplyKey, call->id,
                                                  tavon::Reply::success(tavon::Json(call->name)))
                           : tavon::reply_message(tavon::kStdioReplyKey, call.error().id,
                                                  tavon::Reply::failure(call.error().error));
  if (!tavon::parse_json(reply) || reply.find('\n') != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the chunk size, so lines cross chunk borders at every offset.
  std::size_t chunk = data[0] % 64 + 1;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  tavon::LineReader reader(kLineBound);
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    reader.feed(bytes.substr(at, chunk), check_line);
  }
  reader.finish(check_line);
  return 0;
}
