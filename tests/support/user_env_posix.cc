/*
 * Redirects the user's folders through XDG variables and keeps install folders in a settings.ini.
 * UsePrivateHome must come first: it sets the folder SetInstallFolder writes to and forgets
 * earlier entries.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "user_env.h"

namespace zl::test {
namespace {

std::string& ConfigFolder() {
  static std::string folder;
  return folder;
}

std::map<std::string, std::string>& Values() {
  static std::map<std::string, std::string> values;
  return values;
}

}  // namespace


std::string UsePrivateHome(const std::string& home) {
  std::string data = home + "/data", config = home + "/config";
  mkdir(data.c_str(), 0700);
  mkdir(config.c_str(), 0700);
  mkdir((config + "/Zephlock").c_str(), 0700);
  SetEnv("XDG_DATA_HOME", data);
  SetEnv("XDG_CONFIG_HOME", config);
  ConfigFolder() = config + "/Zephlock";
  Values().clear();
  return data + "/Zephlock/";
}

char PathSep() { return '/'; }

void SetInstallFolder(const std::string& keyPath, const std::string& folder) {
  if (folder.empty()) {
    Values().erase(keyPath);
  } else {
    Values()[keyPath] = folder;
  }
  // The file is rewritten whole from the map, so an erased key disappears from it.
  std::string path = ConfigFolder() + "/settings.ini";
  {
    // The inner block closes and flushes the stream before the mode is changed.
    std::ofstream out(path, std::ios::trunc);
    for (const auto& kv : Values()) out << "[" << kv.first << "]\nZLInstallDir=" << kv.second << "\n";
  }
  chmod(path.c_str(), 0600);
}

}  // namespace zl::test
