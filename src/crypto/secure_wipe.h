// The wiping helpers under the names the cryptography (and the code built on it) uses; they live
// in the base layer so that the platform layer can wipe too.
#pragma once

#include "base/secure_wipe.h"

namespace zl::crypto {

using base::SecureBytes;
using base::WipeBytes;
using base::WipeString;
using base::WipeU16;
using base::WipeVector;

}  // namespace zl::crypto
