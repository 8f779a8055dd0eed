// A test run kept apart from the user's real bus and folders, and from other runs beside it.
//
// For its lifetime (the whole test program):
//  - ZL_BUS_NAME_SUFFIX is "_zlt<pid>", so every lock and table name of the run, the component's
//    own ones included, differs from the product's and from any other run's (child processes
//    inherit it);
//  - natively, XDG_RUNTIME_DIR (bus endpoints) and XDG_DATA_HOME (the data-protection key) point
//    into a fresh private folder.
// At the end the folder goes, and natively every shared-memory object whose name carries the
// run's suffix (locks and tables that a killed participant or an unfinished test left).
#pragma once

#include <string>

namespace zl::test {

class PrivateRun {
 public:
  PrivateRun();
  ~PrivateRun();
  PrivateRun(const PrivateRun&) = delete;
  PrivateRun& operator=(const PrivateRun&) = delete;

 private:
  std::string folder_;
};

// The run's suffix of bus object names ("" outside a PrivateRun).
std::string BusNameSuffix();

// Removes a test's lock and tables, the run's suffix included (shared-memory objects outlive
// their processes on Linux; Windows frees them with the last handle, so there it does nothing).
void RemoveBusObjects(const std::string& mutexName, const std::string& dataName);

// Sets (or, for an empty |value|, removes) an environment variable of this process; programs it
// starts later inherit it.
void SetEnv(const std::string& name, const std::string& value);

}  // namespace zl::test
