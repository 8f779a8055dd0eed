/*
 * Gives fixed failure answers: both opens return false, and the lookups return an empty string or
 * null whatever is asked.
 */
#include "platform/resource_library.h"

namespace zl::platform {

bool ResourceLibrary::Open(const std::u16string&) { return false; }
bool ResourceLibrary::OpenResourcesOnly(const std::u16string&) { return false; }
std::u16string ResourceLibrary::String(uint32_t) const { return std::u16string(); }
std::string ResourceLibrary::Png(uint16_t) const { return std::string(); }
void* ResourceLibrary::Symbol(const char*) const { return nullptr; }

}  // namespace zl::platform
