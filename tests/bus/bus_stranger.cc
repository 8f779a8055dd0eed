// Another user on the same machine (Linux, started by root): drops to UID, then either connects
// to a bus socket or listens on one, and reports what happened.
//
//   bus_stranger UID connect PATH   "connected" then "closed" once the peer ends the connection,
//                                   or "noconnect ERRNO"
//   bus_stranger UID listen PATH    "listening"; every connection it accepts: "accepted"
// Either way it runs until its standard input closes.
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Say(const std::string& s) {
  std::printf("%s\n", s.c_str());
  std::fflush(stdout);
}

bool Address(const char* path, sockaddr_un* a) {
  std::memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof a->sun_path) return false;
  std::strcpy(a->sun_path, path);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  uid_t uid = static_cast<uid_t>(std::strtoul(argv[1], nullptr, 10));
  if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0 || geteuid() != uid) {
    Say("nodrop");
    return 3;
  }
  std::string cmd = argv[2];
  sockaddr_un a;
  if (!Address(argv[3], &a)) return 2;
  int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  if (cmd == "connect") {
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      Say("noconnect " + std::to_string(errno));
      return 1;
    }
    Say("connected");
    pollfd p[2] = {{fd, POLLIN, 0}, {0, POLLIN, 0}};
    while (poll(p, 2, -1) > 0) {
      if (p[0].revents) {
        char b[64];
        if (recv(fd, b, sizeof b, 0) <= 0) {
          Say("closed");
          break;
        }
      }
      if (p[1].revents) break;
    }
  } else if (cmd == "listen") {
    unlink(argv[3]);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0) {
      Say("nolisten " + std::to_string(errno));
      return 1;
    }
    Say("listening");
    pollfd p[2] = {{fd, POLLIN, 0}, {0, POLLIN, 0}};
    while (poll(p, 2, -1) > 0) {
      if (p[0].revents & POLLIN) {
        if (accept(fd, nullptr, nullptr) >= 0) Say("accepted");  // kept open until we exit
      }
      if (p[1].revents) break;
    }
    unlink(argv[3]);
  }
  close(fd);
  return 0;
}
