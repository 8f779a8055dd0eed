// zlctl: runs the library's operations from the command line. It loads the library by file
// name at run time and calls the zl_* exports by name, exactly as the add-on's script does.
//
//   zlctl [--lib PATH] COMMAND ARGS...      zlctl --version
//   zlctl encrypt KEY TEXT          zlctl decryptcbc KEY TEXT      zlctl list
//   zlctl demo                      zlctl bus ...                  (see zlctl help)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "platform/dynamic_library.h"
#include "zlctl_commands.h"
#include "zlxpcom_version.h"

#define ZL_STRINGIFY2(x) #x
#define ZL_STRINGIFY(x) ZL_STRINGIFY2(x)

namespace {

struct Command {
  const char* name;    // what the user types
  const char* symbol;  // the export it calls
  int args;            // number of C string arguments
  char result;         // 's' string, 'b' boolean, 'v' nothing
};

// The text operations a user can run directly.
const Command kCommands[] = {
    {"encrypt", "zl_encrypt", 2, 's'},
    {"decrypt", "zl_decrypt", 2, 's'},
    {"encryptcbc", "zl_encryptcbc", 2, 's'},
    {"decryptcbc", "zl_decryptcbc", 2, 's'},
    {"iscbcencrypted", "zl_iscbcencrypted", 1, 'b'},
    {"hash", "zl_xCryptoHash", 1, 's'},
    {"sha256", "zl_xCryptoSHA256", 1, 's'},
    {"bin2hex", "zl_xCryptoBin2Hex", 1, 's'},
    {"hex2bin", "zl_xCryptoHex2Bin", 1, 's'},
    {"xencrypt", "zl_xCryptoEncrypt", 2, 's'},
    {"xdecrypt", "zl_xCryptoDecrypt", 2, 's'},
    {"xencryptcbc", "zl_xCryptoEncryptCBC", 2, 's'},
    {"xdecryptcbc", "zl_xCryptoDecryptCBC", 2, 's'},
    {"rsagenerate", "zl_xCryptoRSAGenerateKeys", 0, 's'},
    {"rsapublic", "zl_xCryptoRSAGeneratePublic", 1, 's'},
    {"rsaencrypt", "zl_xCryptoRSAEncrypt", 2, 's'},
    {"rsadecrypt", "zl_xCryptoRSADecrypt", 2, 's'},
    {"rsasign", "zl_xCryptoRSASign", 2, 's'},
    {"rsaverify", "zl_xCryptoRSAVerify", 3, 'b'},
    {"generatekeys", "zl_xGenerateKeys", 1, 's'},
    {"protect", "zl_protect_data", 1, 's'},
    {"unprotect", "zl_unprotect_data", 1, 's'},
};

using FreeFn = void (*)(void*);
using S0 = char* (*)();
using S1 = char* (*)(const char*);
using S2 = char* (*)(const char*, const char*);
using S3 = char* (*)(const char*, const char*, const char*);
using B1 = bool (*)(const char*);
using B3 = bool (*)(const char*, const char*, const char*);

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

#if !defined(_WIN32)
bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
#endif

// The library this program drives: ZLXPCOM_LIB when set; else the one beside the program (a
// build tree, or the Windows install folder); else, on Linux, the installed one in libdir
// (relative to bindir, so a relocated tree works) and finally the soname through the loader.
std::string DefaultLibraryPath(const char* argv0) {
  if (const char* env = std::getenv("ZLXPCOM_LIB")) return env;
#if defined(_WIN32)
  return FolderOf(argv0) + "\\ZLXPCOM.dll";
#else
  // argv[0] may be a bare name found on PATH; the kernel knows where we really are.
  std::string self = argv0;
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n > 0) self.assign(buf, static_cast<size_t>(n));
  std::string dir = FolderOf(self);
  if (FileExists(dir + "/libzlxpcom.so")) return dir + "/libzlxpcom.so";
#if defined(ZL_INSTALLED_LIBRARY_RELPATH)
  if (FileExists(dir + "/" ZL_INSTALLED_LIBRARY_RELPATH)) return dir + "/" ZL_INSTALLED_LIBRARY_RELPATH;
#endif
  return "libzlxpcom.so." ZL_STRINGIFY(ZLXPCOM_VERSION_MAJOR);
#endif
}

void Usage() {
  std::fprintf(stderr,
               "usage: zlctl [--lib PATH] COMMAND ARGS...\n"
               "       zlctl --version\n"
               "commands:\n");
  for (const Command& c : kCommands) std::fprintf(stderr, "  %-15s %d argument(s)  -> %s\n", c.name, c.args, c.symbol);
  std::fprintf(stderr, "  demo            a short demonstration of the text formats\n");
  std::fprintf(stderr, "  bus ...         join the sign-on bus (zlctl bus help)\n");
}

}  // namespace

namespace zlctl {

// Runs one text command; prints the result and returns the exit status.
int RunTextCommand(const zl::platform::DynamicLibrary& lib, const std::string& name,
                   const std::vector<std::string>& args, std::string* resultOut) {
  for (const Command& c : kCommands) {
    if (name != c.name) continue;
    if (static_cast<int>(args.size()) != c.args) {
      std::fprintf(stderr, "zlctl: %s takes %d argument(s)\n", c.name, c.args);
      return 2;
    }
    void* fn = lib.symbol(c.symbol);
    auto zlFree = lib.get<FreeFn>("zl_free");
    if (!fn || !zlFree) {
      std::fprintf(stderr, "zlctl: the library has no %s\n", c.symbol);
      return 1;
    }
    if (c.result == 'b') {
      bool r = c.args == 1 ? reinterpret_cast<B1>(fn)(args[0].c_str())
                           : reinterpret_cast<B3>(fn)(args[0].c_str(), args[1].c_str(), args[2].c_str());
      if (resultOut) *resultOut = r ? "true" : "false";
      else std::printf("%s\n", r ? "true" : "false");
      return 0;
    }
    char* r = nullptr;
    switch (c.args) {
      case 0: r = reinterpret_cast<S0>(fn)(); break;
      case 1: r = reinterpret_cast<S1>(fn)(args[0].c_str()); break;
      case 2: r = reinterpret_cast<S2>(fn)(args[0].c_str(), args[1].c_str()); break;
      default: r = reinterpret_cast<S3>(fn)(args[0].c_str(), args[1].c_str(), args[2].c_str()); break;
    }
    if (!r) {
      if (resultOut) resultOut->clear();
      else std::printf("(null)\n");
      return 1;
    }
    if (resultOut) *resultOut = r;
    else std::printf("%s\n", r);
    zlFree(r);
    return 0;
  }
  std::fprintf(stderr, "zlctl: unknown command %s\n", name.c_str());
  Usage();
  return 2;
}

}  // namespace zlctl

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("zlctl %s\n", ZLXPCOM_VERSION);
    return 0;
  }
  std::string libPath = DefaultLibraryPath(argv[0]);
  int i = 1;
  if (i + 1 < argc && std::strcmp(argv[i], "--lib") == 0) {
    libPath = argv[i + 1];
    i += 2;
  }
  if (i >= argc || std::strcmp(argv[i], "help") == 0 || std::strcmp(argv[i], "list") == 0) {
    Usage();
    return i >= argc ? 2 : 0;
  }
  zl::platform::DynamicLibrary lib(libPath);
  if (!lib.loaded()) {
    std::fprintf(stderr, "zlctl: cannot load %s\n", libPath.c_str());
    return 1;
  }
  // Bus threads of the library may still be finishing when we return: it stays mapped.
  lib.keepLoaded();
  std::string command = argv[i++];
  std::vector<std::string> args(argv + i, argv + argc);
  if (command == "demo") return zlctl::RunDemo(lib, libPath);
  if (command == "bus") return zlctl::RunBusCommand(lib, args);
  return zlctl::RunTextCommand(lib, command, args, nullptr);
}
