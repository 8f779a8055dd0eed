// The Wi-Fi exchange with the product's Wi-Fi key tool: finding it, asking the WLAN service
// whether it is usable, pulling the machine's profiles as a CSV of notes and pushing notes back.
#pragma once

#include <string>

namespace zl::wifi {

// findWifiTool returns the tool's path: in the app data folder, else in the desktop
// application's folder; empty when neither holds it.
std::u16string findWifiTool();

// Whether the WLAN service answers (library, its eight entry points, a client handle, the list of
// interfaces); everything is loaded and released within the call.
bool WlanServiceUsable();

// The export CSV (UTF-8): the header, then one row per profile the tool wrote. The tool's file
// is deleted whatever happens once the tool has run.
std::string PullCsv();

// Writes the profile documents of |importText| (UTF-8 Wi-Fi notes) for the tool, runs it and
// deletes the file again.
void Push(const std::string& importText);

}  // namespace zl::wifi
