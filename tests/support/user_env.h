// The current user's environment as the desktop and Wi-Fi services see it, redirected into a
// test's private folder: app data folder, recorded install folders, environment variables.
#pragma once

#include <string>

#include "support/test_environment.h"

namespace zl::test {


// Points the user's local application data and settings into |home| (an existing private
// folder) and returns the app data folder the library will use, ending with a separator.
// Linux: XDG_DATA_HOME and XDG_CONFIG_HOME. Windows cannot move the shell's folders for one
// process: there it is the user's own app data folder, which the test must leave as it found it.
std::string UsePrivateHome(const std::string& home);

// Records |folder| as ZLInstallDir under the user's key |keyPath| (e.g. "Software\\Zephlock"), or
// removes the value when |folder| is empty. Windows: the registry; Linux: settings.ini in the
// private home's settings folder.
void SetInstallFolder(const std::string& keyPath, const std::string& folder);

// Copies a file, replacing |to|; false on failure.
bool CopyFileTo(const std::string& from, const std::string& to);

// The separator between path elements.
char PathSep();

}  // namespace zl::test
