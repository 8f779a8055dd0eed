// Registration with the browsers (host manifests, and on Windows the registry keys that point
// at them) and the caller check that reads the same manifests back.
#pragma once

#include <string>
#include <vector>

namespace zlhost {

inline constexpr const char* kHostName = "org.zephlock.zlxpcom";
// The extension's fixed ids: Chromium's derives from the public key in its manifest's "key".
inline constexpr const char* kDefaultChromiumId = "nbmmnckilajnkmbhalmeelpfelkmekje";
inline constexpr const char* kDefaultFirefoxId = "zlxpcom@zephlock.org";

enum class Family { kChromium, kFirefox };

// One place a browser looks for the host: a manifest file, and on Windows the registry key
// whose default value names that file.
struct ManifestSpot {
  Family family;
  std::string browser;      // "Google Chrome", "Chromium", "Firefox"
  std::string file;         // absolute path of the manifest
  std::string registryKey;  // Windows: under HKCU (HKLM with system); elsewhere ""
};

// Where the browsers read host manifests, per user or for the whole system.
std::vector<ManifestSpot> ManifestSpots(bool system, const std::string& self);

struct InstallOptions {
  bool system = false;
  std::vector<std::string> chromiumIds;  // empty: the default id
  std::vector<std::string> firefoxIds;
};

// The manifest text for |family| naming |self| and the ids.
std::string ManifestText(Family family, const std::string& self, const InstallOptions& options);

// Writes every manifest (and registry key) and reads each back; prints what it did. 0 on
// success, 1 when something could not be written.
int Install(const std::string& self, const InstallOptions& options);
// Removes them again; 0 when nothing of ours is left.
int Uninstall(const std::string& self, bool system);

// Who started the host, from its command line: Chromium passes "chrome-extension://ID/" (and on
// Windows "--parent-window=N"), Firefox passes the manifest's path and the extension's id.
struct Caller {
  Family family = Family::kChromium;
  std::string id;
  std::string manifest;  // Firefox: the path it gave
};
bool ParseCaller(const std::vector<std::string>& args, Caller* caller);

// True when |caller|'s id is listed in one of the host's manifests (a manifest named
// kHostName whose path is |self|) for its browser family.
bool CallerAllowed(const Caller& caller, const std::string& self);

}  // namespace zlhost
