// The user's Secret Service (the login keyring on a Linux desktop), reached over the session
// bus with libsystemd's bus library, loaded at run time: a machine without it, without a session
// bus or without a Secret Service simply answers kAbsent. Linux only; used by the protected data.
//
// Secrets travel in the "plain" session form: the session bus is the user's own private socket,
// so they never leave the user's processes. No call ever shows a prompt: an item or collection
// that only a prompt could unlock answers kLocked.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/secure_wipe.h"

namespace zl::platform::secret_store {

using Attributes = std::vector<std::pair<std::string, std::string>>;

enum class Status {
  kOk,        // found (Find) or stored (Store)
  kNotFound,  // the service is there and unlocked, and holds no such item
  kLocked,    // the item or the collection is locked and only a prompt could open it
  kAbsent,    // no bus library, no session bus, no Secret Service, or no default collection
  kFailed,    // the service answered something else (an error, a time-out, items that disagree)
};

// Looks up the items carrying all |attributes| and stores their secret in |*secret|. Several
// items with the same secret count as one; several that differ give kFailed.
Status Find(const Attributes& attributes, base::SecureBytes* secret);

// Stores |secret| in the default collection under |label| and |attributes|, replacing an item
// with the same attributes.
Status Store(const Attributes& attributes, const std::string& label, const base::SecureBytes& secret);

}  // namespace zl::platform::secret_store
