/*
 * Cuts the input stream into length-prefixed messages and puts the same prefix on outgoing ones.
 * Next reads the length and then the body through ReadExact, which hides short reads; an oversized
 * body is drained so that the next call starts on a length again.
 */
#include "framing.h"

#include <cstring>

#include "json.h"

namespace zlhost {

// none tells a clean end from a broken one: it is true when input stopped before the first byte
// and false after, say, 2 of a length's 4. A read error counts as an end.
bool FrameReader::ReadExact(char* buf, size_t n, bool* none) {
  size_t got = 0;
  while (got < n) {
    long r = read_(buf + got, n - got);
    if (r <= 0) {
      if (none) *none = got == 0;
      return false;
    }
    got += static_cast<size_t>(r);
  }
  return true;
}

FrameReader::Result FrameReader::Next(std::string* message) {
  Wipe(message);
  char head[4];
  bool none = false;
  if (!ReadExact(head, sizeof head, &none)) return none ? Result::kEnd : Result::kTruncated;
  uint32_t length;
  std::memcpy(&length, head, sizeof length);  // native byte order
  if (length > kMaxRequestBytes) {
    // Read through in small pieces: memory stays flat whatever the length claims.
    char sink[64 * 1024];
    uint64_t left = length;
    while (left > 0) {
      size_t n = left < sizeof sink ? static_cast<size_t>(left) : sizeof sink;
      if (!ReadExact(sink, n, nullptr)) return Result::kTruncated;
      left -= n;
    }
    return Result::kTooLarge;
  }
  message->resize(length);
  if (length > 0 && !ReadExact(&(*message)[0], length, nullptr)) {
    Wipe(message);
    return Result::kTruncated;
  }
  return Result::kMessage;
}

bool EncodeFrame(const std::string& json, std::string* out) {
  if (json.size() > kMaxReplyBytes) return false;
  uint32_t length = static_cast<uint32_t>(json.size());
  out->resize(sizeof length + json.size());
  std::memcpy(&(*out)[0], &length, sizeof length);
  std::memcpy(&(*out)[sizeof length], json.data(), json.size());
  return true;
}

}  // namespace zlhost
