// The desktop application's stand-in on the component's bus, for the bridge tests: a bus_child
// process joined as "desktop" under the component's own bus names.
#pragma once

#include <string>

#include "support/child_process.h"

namespace zl::test {

// Starts |desktop| and joins the bus. False when it could not start or join.
inline bool JoinAsDesktop(ChildProcess& desktop) {
  std::string line;
  if (!desktop.Start(ProgramPath("bus_child"), {})) return false;
  desktop.WriteLine("setup ZEPHLOCK_ASO_MUTEX ZEPHLOCK_ASO_SHARED_DATA");
  desktop.WriteLine("init desktop");
  return desktop.WaitFor("rc init", &line, 10000) && line == "rc init 0";
}

// Sends "notify ..." through |desktop| and returns the line with its code ("rc notify N").
inline std::string DesktopNotify(ChildProcess& desktop, const std::string& arguments) {
  std::string line;
  desktop.WriteLine("notify " + arguments);
  return desktop.WaitFor("rc notify", &line, 10000) ? line : "no answer";
}

// Leaves the bus and ends the process.
inline void LeaveAsDesktop(ChildProcess& desktop) {
  desktop.WriteLine("uninit");
  desktop.WriteLine("exit");
  desktop.Wait(10000);
}

}  // namespace zl::test
