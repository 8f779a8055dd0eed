// A program that joins the bus's wire format without the library: it maps the shared table by
// its documented name and reads it at the documented byte offsets, and writes raw UTF-16LE
// message text into a participant's endpoint.
//
//   bus_foreign dump DATA           count, session, loggedin, key length, user and names
//   bus_foreign fill DATA N         N stale names in slots 0..N-1 (clientCount = N)
//   bus_foreign send NAME TEXT      one message: the UTF-16LE units of TEXT and a zero unit
//   bus_foreign ask NAME TEXT       the same, then the reply on that connection: "reply TEXT",
//                                   "closed" (the peer ended it) or "noreply" (20 s passed)
//   bus_foreign big NAME BYTES      one message of BYTES bytes ("<x data0=" ... "/>" and a zero
//                                   unit), then what the peer did, as for ask
//   bus_foreign abuse NAME          200 idle connections, an oversized message, garbage and a
//                                   half message; holds the idle ones until stdin closes
//   bus_foreign clog NAME           connects, writes "<clog/>" and closes until the endpoint
//                                   takes no more connections (a receiver that does not accept);
//                                   "clogged N"
//   bus_foreign hold NAME N         N connections that never write (Linux): "held N", then, once
//                                   the peer has closed all of them (60 s at most), "closed M"
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

constexpr size_t kSize = 152192;

std::u16string Widen(const std::string& s) {  // ASCII and Latin-1 test texts
  std::u16string w;
  for (unsigned char c : s) w += static_cast<char16_t>(c);
  return w;
}

std::string Narrow(const unsigned char* p, size_t maxUnits) {
  std::string s;
  for (size_t i = 0; i < maxUnits; ++i) {
    uint16_t u = static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    if (!u) break;
    s += u < 0x80 ? static_cast<char>(u) : '?';
  }
  return s;
}

uint32_t Le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// The bus adds the run's name suffix (ZL_BUS_NAME_SUFFIX) to its table's name.
std::string Suffixed(const std::string& data) {
  const char* s = getenv("ZL_BUS_NAME_SUFFIX");
  return data + (s ? s : "");
}

#if defined(_WIN32)
unsigned char* MapTable(const std::string& plain) {
  std::string data = Suffixed(plain);
  std::wstring name = L"Local\\" + std::wstring(data.begin(), data.end());
  HANDLE h = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
  if (!h) return nullptr;
  return static_cast<unsigned char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, kSize));
}

using Conn = HANDLE;
Conn Open(const std::string& name) {
  std::wstring pipe = L"\\\\.\\pipe\\" + std::wstring(name.begin(), name.end());
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int i = 0; i < 50 && h == INVALID_HANDLE_VALUE; ++i) {
    h = CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_PIPE_BUSY) return nullptr;
    if (h == INVALID_HANDLE_VALUE) WaitNamedPipeW(pipe.c_str(), 1000);
  }
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  DWORD mode = PIPE_READMODE_MESSAGE;
  SetNamedPipeHandleState(h, &mode, nullptr, nullptr);
  return h;
}
bool Put(Conn c, const void* p, size_t n) {
  DWORD w = 0;
  return WriteFile(c, p, static_cast<DWORD>(n), &w, nullptr) && w == n;
}
void Shut(Conn c) { CloseHandle(c); }
// One connection without waiting for a busy endpoint: the connection, or null when busy or gone.
Conn OpenNow(const std::string& name) {
  std::wstring pipe = L"\\\\.\\pipe\\" + std::wstring(name.begin(), name.end());
  HANDLE h = CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  DWORD mode = PIPE_READMODE_MESSAGE;
  SetNamedPipeHandleState(h, &mode, nullptr, nullptr);
  return h;
}
// Waits up to |ms| for the peer: a message (its bytes in |got|, 1), the peer's close (0), or
// nothing (-1).
int Await(Conn c, std::vector<unsigned char>* got, int ms) {
  for (int waited = 0; waited < ms; waited += 10) {
    DWORD avail = 0;
    if (!PeekNamedPipe(c, nullptr, 0, nullptr, &avail, nullptr)) return 0;
    if (avail) {
      got->assign(avail, 0);
      DWORD r = 0;
      if (!ReadFile(c, got->data(), avail, &r, nullptr)) return 0;
      got->resize(r);
      return 1;
    }
    Sleep(10);
  }
  return -1;
}
#else
unsigned char* MapTable(const std::string& data) {
  std::string name = "/zl-" + std::to_string(geteuid()) + "-L-" + Suffixed(data);
  int fd = shm_open(name.c_str(), O_RDWR, 0);
  if (fd < 0) return nullptr;
  void* p = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  return p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
}

using Conn = int;
// Connects to |name|'s endpoint; |flags| adds socket flags (SOCK_NONBLOCK: does not wait for room).
Conn Connect(const std::string& name, int flags) {
  const char* rt = getenv("XDG_RUNTIME_DIR");
  std::string dir = rt && *rt ? std::string(rt) + "/zlxpcom-bus" : "/tmp/zlxpcom-" + std::to_string(geteuid());
  std::string path = dir + "/" + name;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | flags, 0);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return 0;
  }
  return fd;
}
Conn Open(const std::string& name) { return Connect(name, 0); }
bool Put(Conn c, const void* p, size_t n) { return send(c, p, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n); }
void Shut(Conn c) { close(c); }
Conn OpenNow(const std::string& name) { return Connect(name, SOCK_NONBLOCK); }
int Await(Conn c, std::vector<unsigned char>* got, int ms) {
  pollfd p = {c, POLLIN, 0};
  int r = poll(&p, 1, ms);
  if (r == 0) return -1;
  got->assign(16384, 0);
  ssize_t n = recv(c, got->data(), got->size(), 0);
  if (n <= 0) return 0;
  got->resize(static_cast<size_t>(n));
  return 1;
}
#endif

std::vector<unsigned char> Wire(const std::u16string& text) {
  std::vector<unsigned char> b;
  for (char16_t u : text) b.push_back(static_cast<unsigned char>(u & 0xFF)), b.push_back(static_cast<unsigned char>(u >> 8));
  b.push_back(0), b.push_back(0);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string cmd = argv[1];
  if (cmd == "dump" || cmd == "fill") {
    unsigned char* t = MapTable(argv[2]);
    if (!t) {
      std::printf("notable\n");
      return 1;
    }
    if (cmd == "fill") {
      int n = std::atoi(argv[3]);
      for (int i = 0; i < n; ++i) {
        std::u16string name = Widen("ghost" + std::to_string(i) + "_ZLUNIQUE_1_" + std::to_string(i));
        std::memset(t + 1668 + 300 * i, 0, 300);
        std::memcpy(t + 1668 + 300 * i, name.data(), name.size() * 2);
      }
      uint32_t c = static_cast<uint32_t>(n);
      std::memcpy(t + 1664, &c, 4);
      std::printf("filled %d\n", n);
      return 0;
    }
    uint32_t count = Le32(t + 1664);
    std::printf("count %u\nsession %u\nloggedin %u\n", count, Le32(t + 151668), t[0]);
    std::printf("key %s\nuser %s\n", Narrow(t + 2, 65).c_str(), Narrow(t + 132, 255).c_str());
    std::printf("encpassword %zu\n", Narrow(t + 642, 510).size());
    for (uint32_t i = 0; i < count && i < 500; ++i) std::printf("name %u %s\n", i, Narrow(t + 1668 + 300 * i, 150).c_str());
    return 0;
  }
  std::string name = argv[2];
  if (cmd == "send" && argc > 3) {
    Conn c = Open(name);
    if (!c) return std::printf("noconnect\n"), 1;
    std::vector<unsigned char> w = Wire(Widen(argv[3]));
    bool ok = Put(c, w.data(), w.size());
    Shut(c);
    std::printf("sent %d\n", ok ? 1 : 0);
    return ok ? 0 : 1;
  }
  if ((cmd == "ask" && argc > 3) || (cmd == "big" && argc > 3)) {
    Conn c = Open(name);
    if (!c) return std::printf("noconnect\n"), 1;
    std::vector<unsigned char> w;
    if (cmd == "ask") {
      w = Wire(Widen(argv[3]));
    } else {
      size_t units = static_cast<size_t>(std::atoi(argv[3])) / 2;
      std::string text = "<x data0=\"" + std::string(units > 14 ? units - 14 : 0, 'q') + "\"/>";
      w = Wire(Widen(text));
    }
    if (!Put(c, w.data(), w.size())) return Shut(c), std::printf("notsent\n"), 1;
    std::printf("sent %zu\n", w.size());
    std::vector<unsigned char> got;
    int r = Await(c, &got, 20000);
    if (r == 1) std::printf("reply %s\n", Narrow(got.data(), got.size() / 2).c_str());
    else std::printf(r == 0 ? "closed\n" : "noreply\n");
    Shut(c);
    return 0;
  }
  if (cmd == "abuse") {
    std::vector<Conn> idle;
    for (int i = 0; i < 200; ++i)
      if (Conn c = Open(name)) idle.push_back(c);
    std::printf("idle %zu\n", idle.size());
    // An oversized message ends its connection; garbage and a half message go nowhere useful.
    if (Conn c = Open(name)) {
      std::vector<unsigned char> big(8194, 'A');
      Put(c, big.data(), big.size());
      Shut(c);
    }
    if (Conn c = Open(name)) {
      const unsigned char junk[] = {0xff, 0xfe, 0x00, 0x3c, 0x01};
      Put(c, junk, sizeof junk);
      Shut(c);
    }
    if (Conn c = Open(name)) {
      std::vector<unsigned char> half = Wire(Widen("<login data0=\"x\""));
      half.resize(half.size() - 2);
      Put(c, half.data(), half.size());
      Shut(c);
    }
    std::printf("abused\n");
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);  // hold the idle connections until told
    for (Conn c : idle) Shut(c);
    return 0;
  }
  if (cmd == "clog") {
    std::vector<unsigned char> w = Wire(Widen("<clog/>"));
    int n = 0;
    for (; n < 100000; ++n) {
      Conn c = OpenNow(name);
      if (!c) break;
      Put(c, w.data(), w.size());
      Shut(c);
    }
    std::printf("clogged %d\n", n);
    return 0;
  }
#if !defined(_WIN32)
  if (cmd == "hold" && argc > 3) {
    std::vector<pollfd> held;
    for (int i = 0; i < std::atoi(argv[3]); ++i)
      if (Conn c = Open(name)) held.push_back({c, POLLRDHUP, 0});
    std::printf("held %zu\n", held.size());
    std::fflush(stdout);
    size_t closed = 0;
    for (int waited = 0; waited < 60000; waited += 50) {
      poll(held.data(), held.size(), 0);
      closed = 0;
      for (auto& p : held) closed += (p.revents & (POLLRDHUP | POLLHUP)) ? 1 : 0;
      if (closed == held.size()) break;
      usleep(50000);
    }
    std::printf("closed %zu\n", closed);
    for (auto& p : held) Shut(p.fd);
    return 0;
  }
#endif
  return 2;
}
