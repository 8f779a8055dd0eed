/*
 * Writes and removes the manifests, and on Windows the registry keys, through which browsers find
 * the host, and decides from the same manifests whether a caller is accepted. Install and
 * Uninstall walk the list from ManifestSpots, and Install fills each file with ManifestText. At a
 * browser start, ParseCaller first turns the command line into a Caller; CallerAllowed then
 * gathers the manifests of both scopes and lets ManifestLists look for the caller's id in each.
 * ManifestSpots serves all three paths, so a place changed there changes for installing, removing
 * and checking together.
 */
#include "registration.h"

#include "zlxpcom_version.h"

#include <cstdio>

#include "host_os.h"
#include "json.h"

namespace zlhost {

namespace {

// Install's read-back and the caller check share this limit.
constexpr size_t kMaxManifestBytes = 64 * 1024;

// ParseCaller strips the closing slash and this puts it back, so the check compares the exact form
// that ManifestText wrote.
std::string ChromiumOrigin(const std::string& id) { return "chrome-extension://" + id + "/"; }

bool ValidChromiumId(const std::string& id) {
  if (id.size() != 32) return false;
  for (char c : id)
    if (c < 'a' || c > 'p') return false;
  return true;
}

}  // namespace

std::vector<ManifestSpot> ManifestSpots(bool system, const std::string& self) {
  const std::string file = std::string(kHostName) + ".json";
#if defined(_WIN32)
  // The manifests sit beside the program; the keys tell each browser where.
  const std::string folder = os::Folder(self) + os::Separator() + kHostName;
  // Both Chromium spots share this file, so Install writes it twice with the same text. Firefox
  // needs its own because its list of ids has another key.
  const std::string chromium = folder + "-chromium.json";
  const std::string firefox = folder + "-firefox.json";
  (void)system;
  return {
      {Family::kChromium, "Google Chrome", chromium,
       std::string("Software\\Google\\Chrome\\NativeMessagingHosts\\") + kHostName},
      {Family::kChromium, "Chromium", chromium, std::string("Software\\Chromium\\NativeMessagingHosts\\") + kHostName},
      {Family::kFirefox, "Firefox", firefox, std::string("Software\\Mozilla\\NativeMessagingHosts\\") + kHostName},
  };
#else
  (void)self;
  if (system) {
    return {
        {Family::kChromium, "Google Chrome", "/etc/opt/chrome/native-messaging-hosts/" + file, ""},
        {Family::kChromium, "Chromium", "/etc/chromium/native-messaging-hosts/" + file, ""},
        {Family::kFirefox, "Firefox", "/usr/lib/mozilla/native-messaging-hosts/" + file, ""},
    };
  }
  std::string home = os::GetEnv("HOME");
  std::string config = os::GetEnv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored like an empty one. Firefox's manifest hangs off HOME in
  // either case.
  if (config.empty() || config[0] != '/') config = home + "/.config";
  return {
      {Family::kChromium, "Google Chrome", config + "/google-chrome/NativeMessagingHosts/" + file, ""},
      {Family::kChromium, "Chromium", config + "/chromium/NativeMessagingHosts/" + file, ""},
      {Family::kFirefox, "Firefox", home + "/.mozilla/native-messaging-hosts/" + file, ""},
  };
#endif
}

// The same input gives the same text, which lets Install compare the file byte for byte. The path
// goes through AppendJsonString because Windows backslashes need escaping. ManifestLists later
// relies on "name", "path" and the list of ids, so a change to these keys must be made in both.
std::string ManifestText(Family family, const std::string& self, const InstallOptions& options) {
  std::string out = "{\n  \"name\": ";
  AppendJsonString(&out, kHostName);
  out += ",\n  \"description\": \"ZLXPCOM " ZLXPCOM_VERSION ": the password manager's native companion\",\n  \"path\": ";
  AppendJsonString(&out, self);
  out += ",\n  \"type\": \"stdio\",\n  ";
  std::vector<std::string> entries;
  if (family == Family::kChromium) {
    out += "\"allowed_origins\": [";
    // Ids given by the user replace the default rather than add to it.
    for (const auto& id : options.chromiumIds.empty() ? std::vector<std::string>{kDefaultChromiumId}
                                                      : options.chromiumIds)
      entries.push_back(ChromiumOrigin(id));
  } else {
    out += "\"allowed_extensions\": [";
    entries = options.firefoxIds.empty() ? std::vector<std::string>{kDefaultFirefoxId} : options.firefoxIds;
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ", ";
    AppendJsonString(&out, entries[i]);
  }
  out += "]\n}\n";
  return out;
}

int Install(const std::string& self, const InstallOptions& options) {
  // All Chromium ids are checked before the first write, so a bad one leaves every spot as it was.
  for (const auto& id : options.chromiumIds) {
    if (!ValidChromiumId(id)) {
      std::fprintf(stderr, "zlhost: not a Chromium extension id (32 letters a-p): %s\n", id.c_str());
      return 1;
    }
  }
  int rc = 0;
  for (const auto& spot : ManifestSpots(options.system, self)) {
    std::string text = ManifestText(spot.family, self, options), back;
    bool ok = os::WriteFileCreatingFolders(spot.file, text) && os::ReadFile(spot.file, &back, kMaxManifestBytes) &&
              back == text;
    // The key is set only after the file has been read back unchanged, and is then read back
    // itself.
    if (ok && !spot.registryKey.empty()) {
      std::string value;
      ok = os::RegistrySetDefault(options.system, spot.registryKey, spot.file) &&
           os::RegistryGetDefault(options.system, spot.registryKey, &value) && value == spot.file;
    }
    std::printf("%s: %s %s%s%s\n", spot.browser.c_str(), ok ? "registered" : "FAILED to register", spot.file.c_str(),
                spot.registryKey.empty() ? "" : " via ", spot.registryKey.c_str());
    // A failed spot does not stop the rest; it only makes the exit code 1.
    if (!ok) rc = 1;
  }
  return rc;
}

int Uninstall(const std::string& self, bool system) {
  int rc = 0;
  for (const auto& spot : ManifestSpots(system, self)) {
    bool ok = os::RemoveFile(spot.file);
    // The delete stands to the left of && so that it runs even when the file could not be removed.
    if (!spot.registryKey.empty()) ok = os::RegistryDeleteKey(system, spot.registryKey) && ok;
    std::printf("%s: %s\n", spot.browser.c_str(), ok ? "removed" : "FAILED to remove");
    if (!ok) rc = 1;
  }
  return rc;
}

// The Chromium form is looked for first and in any position, since other arguments may come with
// it. |caller| is written only on success.
bool ParseCaller(const std::vector<std::string>& args, Caller* caller) {
  static const std::string kScheme = "chrome-extension://";
  for (const auto& a : args) {
    if (a.compare(0, kScheme.size(), kScheme) == 0) {
      std::string id = a.substr(kScheme.size());
      if (!id.empty() && id.back() == '/') id.pop_back();
      // A malformed id ends the parse here instead of falling through to the Firefox form.
      if (!ValidChromiumId(id)) return false;
      *caller = Caller{Family::kChromium, id, ""};
      return true;
    }
  }
  // The test for '-' keeps a pair of unknown options from passing as a manifest path and an id.
  if (args.size() >= 2 && !args[0].empty() && !args[1].empty() && args[0][0] != '-') {
    *caller = Caller{Family::kFirefox, args[1], args[0]};
    return true;
  }
  return false;
}

namespace {

// The ids |path| lists for |family|, when it is one of our manifests naming |self|.
bool ManifestLists(const std::string& path, Family family, const std::string& self, const std::string& wanted) {
  std::string text;
  Json doc;
  if (!os::ReadFile(path, &text, kMaxManifestBytes) || !ParseJson(text, &doc) || doc.type != Json::Type::Object)
    return false;
  const Json* name = doc.Find("name");
  const Json* exe = doc.Find("path");
  if (!name || name->type != Json::Type::String || name->text != kHostName) return false;
  if (!exe || exe->type != Json::Type::String || !os::SamePath(exe->text, self)) return false;
  // The family picks the list, so an id under the other browser's key does not count.
  const Json* list = doc.Find(family == Family::kChromium ? "allowed_origins" : "allowed_extensions");
  if (!list || list->type != Json::Type::Array) return false;
  for (const auto& entry : list->items)
    if (entry.type == Json::Type::String && entry.text == wanted) return true;
  return false;
}

}  // namespace

// The id must match a whole entry exactly; one manifest that lists it is enough.
bool CallerAllowed(const Caller& caller, const std::string& self) {
  const std::string wanted = caller.family == Family::kChromium ? ChromiumOrigin(caller.id) : caller.id;
  std::vector<std::string> files;
  // A Chromium caller does not say which scope started the host, so both are searched.
  for (bool system : {false, true}) {
    for (const auto& spot : ManifestSpots(system, self)) {
      if (spot.family != caller.family) continue;
      files.push_back(spot.file);
      std::string registered;
      // The key may name another file than the one Install would write, so that file is tried as
      // well. ManifestLists still demands our name and path in it.
      if (!spot.registryKey.empty() && os::RegistryGetDefault(system, spot.registryKey, &registered))
        files.push_back(registered);
    }
  }
  // Firefox names the manifest it read; it counts only if it is ours (our name, our path).
  if (caller.family == Family::kFirefox) files.push_back(caller.manifest);
  for (const auto& f : files)
    if (ManifestLists(f, caller.family, self, wanted)) return true;
  return false;
}

}  // namespace zlhost
