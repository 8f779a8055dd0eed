// The native-messaging host's framing over arbitrary bytes on standard input: every message
// read is whole and within the cap, the reader always ends, and what it frames reads back.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Small reads of varying size, as a pipe delivers them.
  size_t pos = 0, step = 1;
  zlhost::FrameReader reader([&](char* buf, size_t n) -> long {
    size_t take = std::min({n, size - pos, step});
    step = step % 7 + 1;
    std::memcpy(buf, data + pos, take);
    pos += take;
    return static_cast<long>(take);
  });
  std::string message;
  for (;;) {
    auto r = reader.Next(&message);
    if (r == zlhost::FrameReader::Result::kEnd || r == zlhost::FrameReader::Result::kTruncated) break;
    if (r == zlhost::FrameReader::Result::kTooLarge) continue;
    if (message.size() > zlhost::kMaxRequestBytes) std::abort();
    std::string frame;
    if (!zlhost::EncodeFrame(message, &frame)) {
      if (message.size() <= zlhost::kMaxReplyBytes) std::abort();
      continue;
    }
    size_t at = 0;
    zlhost::FrameReader back([&](char* buf, size_t n) -> long {
      size_t take = std::min(n, frame.size() - at);
      std::memcpy(buf, frame.data() + at, take);
      at += take;
      return static_cast<long>(take);
    });
    std::string again;
    if (back.Next(&again) != zlhost::FrameReader::Result::kMessage || again != message) std::abort();
    if (back.Next(&again) != zlhost::FrameReader::Result::kEnd) std::abort();
  }
  return 0;
}
