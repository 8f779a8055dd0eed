// Where the tests find what the build made.
#pragma once

#include <string>

namespace zl::test {

// The folder holding the built library, tools and test binaries.
std::string BinDir();
// The library's file name inside BinDir(): ZLXPCOM.dll or libzlxpcom.so.
std::string LibraryPath();
// The source tree (for data files), from ZL_SOURCE_DIR.
std::string SourceDir();

}  // namespace zl::test
