// Replays a fuzz target's corpus once: every file in the folder given on the command line is
// one input. Used as a regression test on both targets.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  size_t count = 0;
  std::error_code ec;
  std::filesystem::path dir = argv[1];
#if defined(_WIN32)
  if (!dir.empty() && dir.string()[0] == '/') dir = "Z:" + dir.string();  // unix path under Wine
#endif
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    ++count;
  }
  std::printf("replayed %zu inputs\n", count);
  // A missing or empty corpus would pass without testing anything.
  if (count == 0) {
    std::fprintf(stderr, "no inputs in %s\n", dir.string().c_str());
    return 1;
  }
  return 0;
}
