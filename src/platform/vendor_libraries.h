// Where the hardware vendors' libraries are looked for, and how their values are laid out.
//
// Windows: the vendors' DLL names, loaded by bare name through the system's safe search (the
// application's folder, the system folder and folders the process added; never the current
// folder or PATH: platform/safe_library_win.h); smart card modules pack their
// structures to 1 byte and use a 32-bit unsigned long.
// Linux: the same names with ".so" through the dynamic loader's own search (LD_LIBRARY_PATH
// honoured); a smart card module may be named by ZL_PKCS11_MODULE, and otherwise the usual
// OpenSC and SoftHSM2 module paths follow the vendors' names; modules use the natural layout
// with a 64-bit unsigned long.
#pragma once

#include <string>
#include <vector>

namespace zl::platform {

// |base| as this system names a library file: "TrueAPI" gives "TrueAPI.dll" or "TrueAPI.so".
std::string LibraryFileName(const std::string& base);

// Installed places of the fingerprint library "TrueAPI", tried in order before its bare name;
// each is used only when the file exists. Empty on Linux.
std::vector<std::u16string> TrueApiInstalledPaths();

// Smart card module files, in the order they are tried; the first that loads is used.
std::vector<std::string> CardModuleCandidates();

// True when smart card modules lay their values out packed to 1 byte with a 32-bit unsigned
// long; false for the natural layout with a 64-bit unsigned long.
bool CardModulesArePacked();

}  // namespace zl::platform
