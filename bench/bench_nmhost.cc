// The native-messaging host beside its references, in one run:
//  - one request's round trip through zlhost (encrypt a 64-byte value) beside a bare echo host
//    that frames the same JSON over the same pipes;
//  - decrypting a 10,000-value vault through zlhost in one batch beside the same decryptions
//    made in this process through the exports (what the FFI client calls, without its own cost);
//  - the host's private memory after 10,000 requests, as a counter (growth over the first).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "framing.h"
#include "json.h"
#include "zlxpcom.h"

extern char** environ;

namespace {

const std::string kKey(64, 'c');

std::string BinDir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string path(buf, n > 0 ? static_cast<size_t>(n) : 0);
  return path.substr(0, path.rfind('/'));
}

// A host process on two pipes.
class Pipe {
 public:
  explicit Pipe(const std::string& program) {
    char dir[] = "/tmp/zlbench-XXXXXX";
    folder_ = mkdtemp(dir);
    manifest_ = folder_ + "/manifest.json";
    std::ofstream(manifest_) << "{\"name\":\"org.zephlock.zlxpcom\",\"path\":\"" << program
                             << "\",\"type\":\"stdio\",\"allowed_extensions\":[\"zlxpcom@zephlock.org\"]}";
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string id = "zlxpcom@zephlock.org";
    char* argv[] = {const_cast<char*>(program.c_str()), manifest_.data(), id.data(), nullptr};
    posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]), close(out[1]);
    to_ = in[1], from_ = out[0];
  }
  ~Pipe() {
    close(to_);
    close(from_);
    int status;
    waitpid(pid_, &status, 0);
    unlink(manifest_.c_str());
    rmdir(folder_.c_str());
  }
  void Write(const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
      ssize_t w = write(to_, bytes.data() + at, bytes.size() - at);
      if (w <= 0) return;
      at += static_cast<size_t>(w);
    }
  }
  // Reads one message.
  bool Read(std::string* body) {
    uint32_t n;
    return ReadExact(reinterpret_cast<char*>(&n), 4) && (body->resize(n), ReadExact(&(*body)[0], n));
  }
  std::string Call(const std::string& json) {
    // Framed here: a request may be longer than the reply limit EncodeFrame keeps to.
    uint32_t n = static_cast<uint32_t>(json.size());
    std::string frame(reinterpret_cast<const char*>(&n), 4), body;
    frame += json;
    Write(frame);
    Read(&body);
    return body;
  }

 private:
  bool ReadExact(char* buf, size_t n) {
    for (size_t got = 0; got < n;) {
      ssize_t r = read(from_, buf + got, n - got);
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  }
  std::string folder_, manifest_;
  pid_t pid_ = 0;
  int to_ = -1, from_ = -1;
};

std::string EncryptRequest() {
  return "{\"id\":1,\"call\":\"zl_encryptcbc\",\"args\":[\"" + kKey + "\",\"" + std::string(64, 'v') + "\"]}";
}

void BM_HostRoundTrip(benchmark::State& state) {
  Pipe host(BinDir() + "/zlhost");
  std::string request = EncryptRequest();
  for (auto _ : state) benchmark::DoNotOptimize(host.Call(request));
}
BENCHMARK(BM_HostRoundTrip);

void BM_EchoRoundTrip(benchmark::State& state) {
  Pipe echo(BinDir() + "/nm_echo_host");
  std::string request = EncryptRequest();
  for (auto _ : state) benchmark::DoNotOptimize(echo.Call(request));
}
BENCHMARK(BM_EchoRoundTrip);

struct Vault {
  std::vector<std::string> sealed;
  std::string batch;
  Vault() {
    batch = "{\"id\":2,\"call\":\"batch\",\"args\":[\"zl_decryptcbc\",[";
    for (int i = 0; i < 10000; ++i) {
      char* s = zl_encryptcbc(kKey.c_str(), ("site " + std::to_string(i) + " password").c_str());
      sealed.emplace_back(s);
      zl_free(s);
      batch += std::string(i ? "," : "") + "[\"" + kKey + "\",\"" + sealed.back() + "\"]";
    }
    batch += "]]}";
  }
};
const Vault& TheVault() {
  static Vault v;
  return v;
}

void BM_HostBatchDecrypt10k(benchmark::State& state) {
  const Vault& v = TheVault();
  Pipe host(BinDir() + "/zlhost");
  for (auto _ : state) {
    std::string reply = host.Call(v.batch);
    zlhost::Json parsed;  // the extension parses the reply too
    benchmark::DoNotOptimize(zlhost::ParseJson(reply, &parsed));
  }
}
BENCHMARK(BM_HostBatchDecrypt10k)->Unit(benchmark::kMillisecond);

void BM_InProcessDecrypt10k(benchmark::State& state) {
  const Vault& v = TheVault();
  for (auto _ : state) {
    for (const auto& s : v.sealed) {
      char* p = zl_decryptcbc(kKey.c_str(), s.c_str());
      benchmark::DoNotOptimize(p);
      zl_free(p);
    }
  }
}
BENCHMARK(BM_InProcessDecrypt10k)->Unit(benchmark::kMillisecond);

long long HostMemory(Pipe& host) {
  std::string reply = host.Call("{\"id\":3,\"call\":\"host.memory\",\"args\":[]}");
  zlhost::Json parsed;
  zlhost::ParseJson(reply, &parsed);
  const zlhost::Json* r = parsed.Find("result");
  return r ? std::stoll(r->text) : -1;
}

void BM_HostMemoryAfter10kRequests(benchmark::State& state) {
  for (auto _ : state) {
    Pipe host(BinDir() + "/zlhost");
    std::string request = EncryptRequest();
    host.Call(request);
    long long first = HostMemory(host);
    for (int i = 0; i < 10000; ++i) host.Call(request);
    long long after = HostMemory(host);
    state.counters["first_KiB"] = static_cast<double>(first) / 1024;
    state.counters["growth_KiB"] = static_cast<double>(after - first) / 1024;
  }
}
BENCHMARK(BM_HostMemoryAfter10kRequests)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
