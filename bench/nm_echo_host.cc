// The reference for the host's round trip: a bare native-messaging host that reads each framed
// message and writes it straight back, framed the same way over the same pipes.
#include <unistd.h>

#include <string>

#include "framing.h"

int main() {
  zlhost::FrameReader reader([](char* buf, size_t n) { return static_cast<long>(read(0, buf, n)); });
  std::string message, frame;
  while (reader.Next(&message) == zlhost::FrameReader::Result::kMessage) {
    zlhost::EncodeFrame(message, &frame);
    for (size_t at = 0; at < frame.size();) {
      ssize_t w = write(1, frame.data() + at, frame.size() - at);
      if (w <= 0) return 1;
      at += static_cast<size_t>(w);
    }
  }
  return 0;
}
