// zlctl demo: what a user can watch the library do, step by step.
#include <cstdio>
#include <string>
#include <vector>

#include "zlctl_commands.h"

namespace zlctl {

namespace {

// Echoes a command and its result, then hands the result text back so that RunDemo can compare it.
// The status RunTextCommand returns is not looked at, so the text in out alone tells how a command
// went.
std::string Run(const zl::platform::DynamicLibrary& lib, const char* op, std::vector<std::string> args) {
  std::string out;
  RunTextCommand(lib, op, args, &out);
  std::printf("  %-14s", op);
  // An argument over 40 characters is cut to 37 plus three dots: the 64-digit key prints 40 wide.
  for (const std::string& a : args) std::printf(" %s", a.size() > 40 ? (a.substr(0, 37) + "...").c_str() : a.c_str());
  std::printf("\n    -> %s\n", out.empty() ? "(empty)" : out.c_str());
  return out;
}

}  // namespace

int RunDemo(const zl::platform::DynamicLibrary& lib, const std::string& libPath) {
  std::printf("ZLXPCOM demonstration, library %s\n\n", libPath.c_str());
  const std::string key = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  const std::string secret = "correct horse battery staple";

  std::printf("1. A vault value in the ECB text format (AES-256, base64):\n");
  std::string ecb = Run(lib, "encrypt", {key, secret});
  std::string back = Run(lib, "decrypt", {key, ecb});
  std::printf("\n2. The same value in the CBC text format (\"!\" IV \"|\" ciphertext), twice:\n");
  std::string cbc1 = Run(lib, "encryptcbc", {key, secret});
  std::string cbc2 = Run(lib, "encryptcbc", {key, secret});
  std::string back2 = Run(lib, "decryptcbc", {key, cbc1});
  Run(lib, "iscbcencrypted", {cbc1});
  Run(lib, "iscbcencrypted", {ecb});
  std::printf("\n3. A wrong key is refused (empty result, never garbage):\n");
  // Same length as the real key, so the value of the key is what gets tested, not its shape.
  std::string wrong = Run(lib, "decryptcbc", {std::string(64, 'f'), cbc1});

  // cbc1 and cbc2 encrypt the same secret with the same key and must still differ.
  bool ok = back == secret && back2 == secret && !cbc1.empty() && cbc1 != cbc2 && wrong.empty();
  std::printf("\n%s\n", ok ? "demonstration passed" : "demonstration FAILED");
  return ok ? 0 : 1;
}

}  // namespace zlctl
