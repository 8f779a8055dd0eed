// zlhost: the library's native-messaging host. A browser starts it for the extension and speaks
// length-prefixed JSON with it over standard input and output; see the README's
// "Native-messaging host" section for the calls.
//
//   zlhost --install [--system] [--chromium-id ID]... [--firefox-id ID]...
//   zlhost --uninstall [--system]
//   zlhost chrome-extension://ID/            (started by Chromium or Google Chrome)
//   zlhost MANIFEST-PATH EXTENSION-ID        (started by Firefox)
#include <cstdio>
#include <string>
#include <vector>

#include "framing.h"
#include "zlxpcom_version.h"
#include "host_os.h"
#include "registration.h"
#include "server.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: zlhost --install [--system] [--chromium-id ID]... [--firefox-id ID]...\n"
               "       zlhost --uninstall [--system]\n"
               "Browsers start zlhost themselves once it is installed.\n");
  return 2;
}

int Register(const std::vector<std::string>& args, const std::string& self) {
  zlhost::InstallOptions options;
  bool install = args[0] == "--install";
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--system") {
      options.system = true;
    } else if (install && (args[i] == "--chromium-id" || args[i] == "--firefox-id") && i + 1 < args.size()) {
      (args[i] == "--chromium-id" ? options.chromiumIds : options.firefoxIds).push_back(args[i + 1]);
      ++i;
    } else {
      return Usage();
    }
  }
  return install ? zlhost::Install(self, options) : zlhost::Uninstall(self, options.system);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const std::string self = zlhost::os::SelfPath();
  if (!args.empty() && (args[0] == "--install" || args[0] == "--uninstall")) return Register(args, self);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) return Usage(), 0;
  if (!args.empty() && args[0] == "--version") return std::printf("zlhost %s\n", ZLXPCOM_VERSION), 0;

  zlhost::os::PrepareStdio();
  zlhost::Caller caller;
  if (!zlhost::ParseCaller(args, &caller) || !zlhost::CallerAllowed(caller, self)) {
    // One message the extension can show, then nothing more for this caller.
    std::string reply = zlhost::ForbiddenReply(), frame;
    zlhost::EncodeFrame(reply, &frame);
    zlhost::os::WriteStdout(frame.data(), frame.size());
    std::fprintf(stderr, "zlhost: refused a caller that the host's manifests do not list\n");
    zlhost::os::ExitNow(3);
  }
  static zlhost::Server server;
  int rc = server.Run();
  // Workers may still wait on a person inside the library: end without waiting for them.
  zlhost::os::ExitNow(rc);
}
