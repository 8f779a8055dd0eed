// Data sealed to the current user account: only the same user on the same machine can open it.
// Windows uses the system's data protection API; Linux keeps a per-user master key (see
// data_protection_posix.cc for its file and the blob format).
#pragma once

#include <string>

namespace zl::platform {

// ProtectData seals |plain| and stores the opaque blob in |*blob|. |entropy|, when not null,
// is needed again to open the blob. |description| is null for none, or a text stored with the
// blob (the Windows form records it; the Linux form does not keep it). Never shows any UI.
// Returns false when sealing failed.
bool ProtectData(const std::string& plain, const std::string* entropy, const std::u16string* description,
                 std::string* blob);

// UnprotectData opens a blob made by ProtectData for this user with the same |entropy| (null
// for none) and stores the plaintext in |*plain|. Returns false for another user's blob, a
// damaged blob or the wrong entropy.
bool UnprotectData(const std::string& blob, const std::string* entropy, std::string* plain);

}  // namespace zl::platform
