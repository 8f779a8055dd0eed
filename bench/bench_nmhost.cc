// The native-messaging host beside its references, in one run:
//  - one request's round trip through zlhost (encrypt a 64-byte value) beside a bare echo host
//    that frames the same JSON over the same pipes;
//  - decrypting a 10,000-value vault through zlhost in one batch beside the same decryptions
//    made in-process through the add-on's FFI client (Node.js and koffi, bench/ffi_decrypt.mjs),
//    and beside bare C calls of the exports in this process (the floor: no client cost at all);
//  - the host's private memory after 10,000 requests, as a counter (growth over the first).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "bin_dir.h"
#include "framing.h"
#include "json.h"
#include "zlxpcom.h"

extern char** environ;

namespace {

const std::string kKey(64, 'c');

using zl::bench::BinDir;

// A private folder, removed with what it holds.
class Folder {
 public:
  Folder() {
    char dir[] = "/tmp/zlbench-XXXXXX";
    path_ = mkdtemp(dir);
  }
  ~Folder() {
    for (const auto& f : files_) unlink(f.c_str());
    rmdir(path_.c_str());
  }
  // Writes |text| into the file |name| and returns its path.
  std::string File(const std::string& name, const std::string& text) {
    files_.push_back(path_ + "/" + name);
    std::ofstream(files_.back()) << text;
    return files_.back();
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

// A child process on two pipes (found on PATH when |program| has no slash), with |env| added to
// this process's environment.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]), close(out[1]);
    to_ = in[1], from_ = out[0];
  }
  ~Child() {
    close(to_);
    close(from_);
    int status;
    if (pid_ > 0) waitpid(pid_, &status, 0);
  }
  bool Started() const { return pid_ > 0; }
  // CPU time the child has used so far, all its threads, in ns.
  double CpuNs() const {
    clockid_t clock;
    timespec t{};
    if (clock_getcpuclockid(pid_, &clock) != 0 || clock_gettime(clock, &t) != 0) return 0;
    return t.tv_sec * 1e9 + t.tv_nsec;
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
  // Reads one line, without its newline.
  bool ReadLine(std::string* line) {
    line->clear();
    for (char c; ReadExact(&c, 1);) {
      if (c == '\n') return true;
      line->push_back(c);
    }
    return false;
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
  pid_t pid_ = 0;
  int to_ = -1, from_ = -1;
};

// A host started as Firefox starts it, with a manifest that lists the caller.
class Pipe : public Folder, public Child {
 public:
  explicit Pipe(const std::string& program)
      : Child({program,
               File("manifest.json", "{\"name\":\"org.zephlock.zlxpcom\",\"path\":\"" + program +
                                          "\",\"type\":\"stdio\",\"allowed_extensions\":[\"zlxpcom@zephlock.org\"]}"),
               "zlxpcom@zephlock.org"}) {}
};

std::string EncryptRequest() {
  return "{\"id\":1,\"call\":\"zl_encryptcbc\",\"args\":[\"" + kKey + "\",\"" + std::string(64, 'v') + "\"]}";
}

double ThreadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e9 + t.tv_nsec;
}

// Reports the CPU time one iteration cost this thread and |child| together, as the counter
// cpu_all_ms: on a shared machine it moves far less than the wall-clock time.
class CpuOfAll {
 public:
  explicit CpuOfAll(const Child* child) : child_(child), start_(Now()) {}
  void Report(benchmark::State& state) const {
    if (state.iterations() > 0)
      state.counters["cpu_all_ms"] = (Now() - start_) / 1e6 / static_cast<double>(state.iterations());
  }

 private:
  double Now() const { return ThreadCpuNs() + (child_ ? child_->CpuNs() : 0); }
  const Child* child_;
  double start_;
};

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
  std::string lines;  // the key, then one sealed value per line: the FFI client's input
  Vault() {
    batch = "{\"id\":2,\"call\":\"batch\",\"args\":[\"zl_decryptcbc\",[";
    lines = kKey + "\n";
    for (int i = 0; i < 10000; ++i) {
      char* s = zl_encryptcbc(kKey.c_str(), ("site " + std::to_string(i) + " password").c_str());
      sealed.emplace_back(s);
      zl_free(s);
      batch += std::string(i ? "," : "") + "[\"" + kKey + "\",\"" + sealed.back() + "\"]";
      lines += sealed.back() + "\n";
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
  CpuOfAll cpu(&host);
  for (auto _ : state) {
    std::string reply = host.Call(v.batch);
    zlhost::Json parsed;  // the extension parses the reply too
    benchmark::DoNotOptimize(zlhost::ParseJson(reply, &parsed));
  }
  cpu.Report(state);
}
BENCHMARK(BM_HostBatchDecrypt10k)->Unit(benchmark::kMillisecond);

// The target's reference: the same decryptions in-process through the add-on's FFI client in
// Node.js, one pass per iteration, timed from here (a line each way around a ~10 ms pass).
void BM_FfiClientDecrypt10k(benchmark::State& state) {
  const Vault& v = TheVault();
  Folder folder;
  std::string vault = folder.File("vault.txt", v.lines);
  Child node({"node", std::string(ZL_BENCH_DIR) + "/ffi_decrypt.mjs", vault},
             {"ZLXPCOM_LIB=" + BinDir() + "/libzlxpcom.so"});
  std::string line;
  if (!node.Started() || !node.ReadLine(&line) || line != "ready") {
    state.SkipWithError("node with koffi (addon/node_modules) is needed: run scripts/setup.sh");
    return;
  }
  const std::string count = std::to_string(v.sealed.size());
  node.Write("go\n");  // a first pass outside the timing: Node compiles the loop
  node.ReadLine(&line);
  CpuOfAll cpu(&node);
  for (auto _ : state) {
    node.Write("go\n");
    if (!node.ReadLine(&line) || line != count) {
      state.SkipWithError("the FFI client did not decrypt the vault");
      return;
    }
  }
  cpu.Report(state);
}
BENCHMARK(BM_FfiClientDecrypt10k)->Unit(benchmark::kMillisecond);

// The floor: bare C calls of the exports in this process, no client cost at all.
void BM_InProcessDecrypt10k(benchmark::State& state) {
  const Vault& v = TheVault();
  CpuOfAll cpu(nullptr);
  for (auto _ : state) {
    for (const auto& s : v.sealed) {
      char* p = zl_decryptcbc(kKey.c_str(), s.c_str());
      benchmark::DoNotOptimize(p);
      zl_free(p);
    }
  }
  cpu.Report(state);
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
