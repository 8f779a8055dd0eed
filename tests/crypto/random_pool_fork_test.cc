// A child made by fork() must not hand out the IVs its parent hands out: the pool's values are
// copied into the child, so a pool that did not notice the new process would repeat them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/random_pool.h"
#include "crypto/text_cipher.h"

namespace zl::crypto {
namespace {

constexpr int kIvs = 4;
constexpr size_t kIvBytes = 16;
const char* kKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// Draws |kIvs| IVs: two from the pool directly, two as the IV parts of CBC texts.
std::vector<std::string> DrawIvs() {
  std::vector<std::string> ivs;
  for (int i = 0; i < kIvs / 2; ++i) {
    unsigned char iv[kIvBytes];
    if (!RandomIv(iv, kIvBytes)) return {};
    ivs.emplace_back(reinterpret_cast<char*>(iv), kIvBytes);
  }
  for (int i = 0; i < kIvs / 2; ++i) {
    std::string text = EncryptCbcText(kKey, "value");
    if (text.size() < 26) return {};
    ivs.push_back(text.substr(1, 24));  // base64 of the IV, between "!" and "|"
  }
  return ivs;
}

// Runs DrawIvs in a forked child and returns what it drew, written back through a pipe.
std::vector<std::string> DrawIvsInChild() {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string all;
    for (const std::string& iv : DrawIvs()) all += iv + '\n';
    ssize_t ignored = write(fds[1], all.data(), all.size());
    (void)ignored;
    _exit(0);  // no gtest teardown, no exit handlers in the child
  }
  close(fds[1]);
  std::string all;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  // Split the IVs back out: each binary IV is 16 bytes, each base64 IV 24 characters.
  std::vector<std::string> ivs;
  size_t at = 0;
  for (int i = 0; i < kIvs; ++i) {
    size_t len = i < kIvs / 2 ? kIvBytes : 24;
    if (at + len + 1 > all.size()) return {};
    ivs.push_back(all.substr(at, len));
    at += len + 1;
  }
  return ivs;
}

TEST(RandomPoolFork, ParentAndChildNeverShareAnIv) {
  // Warm the pool so the child inherits a pool full of unused values.
  unsigned char warm[kIvBytes];
  ASSERT_TRUE(RandomIv(warm, kIvBytes));

  std::vector<std::string> child = DrawIvsInChild();
  ASSERT_EQ(child.size(), static_cast<size_t>(kIvs));
  std::vector<std::string> parent = DrawIvs();
  ASSERT_EQ(parent.size(), static_cast<size_t>(kIvs));
  for (int i = 0; i < kIvs; ++i) EXPECT_NE(parent[i], child[i]) << "IV " << i << " repeats in the child";

  // Two children of the same parent state differ from each other as well.
  std::vector<std::string> second = DrawIvsInChild();
  std::vector<std::string> third = DrawIvsInChild();
  ASSERT_EQ(second.size(), static_cast<size_t>(kIvs));
  ASSERT_EQ(third.size(), static_cast<size_t>(kIvs));
  for (int i = 0; i < kIvs; ++i) EXPECT_NE(second[i], third[i]) << "IV " << i << " repeats across children";
}

}  // namespace
}  // namespace zl::crypto
