// A second export name for an existing entry point. The Windows export table (.def) names the
// alias itself; an ELF library needs a symbol alias in the defining translation unit.
#pragma once

#if defined(_WIN32)
#define ZL_EXPORT_ALIAS(ret, second_name, target, params)
#else
#define ZL_EXPORT_ALIAS(ret, second_name, target, params) \
  extern "C" ZL_EXPORT ret second_name params __attribute__((alias(#target)));
#endif
