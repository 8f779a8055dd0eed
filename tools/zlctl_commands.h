/*
 * Declares the entry points behind zlctl's commands, each of which works through the
 * DynamicLibrary its caller passes in and returns an int.
 */
#pragma once

#include <string>
#include <vector>

#include "platform/dynamic_library.h"

namespace zlctl {

int RunTextCommand(const zl::platform::DynamicLibrary& lib, const std::string& name,
                   const std::vector<std::string>& args, std::string* resultOut);
int RunDemo(const zl::platform::DynamicLibrary& lib, const std::string& libPath);
int RunBusCommand(const zl::platform::DynamicLibrary& lib, const std::vector<std::string>& args);

}  // namespace zlctl
