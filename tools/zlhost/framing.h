// The browsers' message framing: each message is preceded by its length, a 32-bit unsigned
// integer in native byte order, both ways.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace zlhost {

// Largest request the host reads into memory. Longer ones are read through, discarded and
// answered with an error, so the stream stays in step.
constexpr uint32_t kMaxRequestBytes = 8u * 1024 * 1024;
// Largest message the host writes: the browsers refuse longer ones from a host.
constexpr uint32_t kMaxReplyBytes = 1024u * 1024;

class FrameReader {
 public:
  // |read| fills up to n bytes and returns how many (0 at end of input, negative on error).
  using ReadFn = std::function<long(char* buf, size_t n)>;
  explicit FrameReader(ReadFn read) : read_(std::move(read)) {}

  enum class Result {
    kMessage,   // *message holds one whole message
    kTooLarge,  // a message longer than kMaxRequestBytes was read and dropped
    kEnd,       // input ended cleanly between messages
    kTruncated  // input ended inside a length or a message
  };
  // Reads the next message into |message| (replacing and wiping what it held).
  Result Next(std::string* message);

 private:
  // Reads exactly |n| bytes into |buf|; false when input ended first.
  bool ReadExact(char* buf, size_t n, bool* none);
  ReadFn read_;
};

// Frames |json| into |out| (length, then the bytes). False, leaving |out| untouched, when
// |json| is longer than kMaxReplyBytes: such a reply is never cut, the caller sends an error.
bool EncodeFrame(const std::string& json, std::string* out);

}  // namespace zlhost
