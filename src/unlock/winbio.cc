#include "unlock/winbio.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include "bus/sha_digest.h"
#include "crypto/secure_wipe.h"
#include "platform/biometric_service.h"
#include "platform/dynamic_library.h"
#include "platform/fingerprint_reader.h"
#include "platform/known_folders.h"
#include "platform/os_version.h"
#include "platform/process.h"
#include "platform/user_identity.h"
#include "platform/user_settings.h"
#include "text/utf.h"
#include "unlock/app_data.h"
#include "unlock/swipe_dialog.h"
#include "unlock/winbio_api.h"

namespace zl::unlock {
namespace {

namespace api = winbio_api;
namespace reader = platform::fingerprint_reader;

struct Entries {
  api::WinBioFree free = nullptr;
  api::WinBioEnumBiometricUnits enumUnits = nullptr;
  api::WinBioOpenSession openSession = nullptr;
  api::WinBioVerify verify = nullptr;
  api::WinBioAny identify = nullptr;
  api::WinBioCancel cancel = nullptr;
  api::WinBioCloseSession closeSession = nullptr;
  api::WinBioEnumEnrollments enumEnrollments = nullptr;
  api::WinBioAny registerEventMonitor = nullptr;
  api::WinBioAny unregisterEventMonitor = nullptr;

  bool complete() const {
    return free && enumUnits && openSession && verify && identify && cancel && closeSession && enumEnrollments &&
           registerEventMonitor && unregisterEventMonitor;
  }
};

// The service library, loaded on first use and kept for the life of the process, and its
// entry points; the lock guards loading and the table.
std::mutex g_libraryLock;
platform::DynamicLibrary* g_library = nullptr;
Entries g_entries;

// The open session, 0 when none. Shared by the caller's thread (the dialog's Cancel and Close)
// and the worker.
std::atomic<api::SessionHandle> g_session{0};

// One unlock at a time: the closed flag and the worker's hand-over are process-wide.
std::mutex g_unlockLock;

const char16_t kToolName[] = u"fpsolo.exe";
const char16_t kSettingsKey[] = u"Software\\Zephlock";
constexpr size_t kSettingBytes = 2048;

Entries LoadedEntries() {
  std::lock_guard<std::mutex> l(g_libraryLock);
  return g_entries;
}

// Loads the library when needed and looks the entry points up again.
Entries LoadEntries() {
  std::lock_guard<std::mutex> l(g_libraryLock);
  if (!g_library) {
    const char* name = platform::BiometricServiceLibrary();
    if (name) {
      auto* library = new platform::DynamicLibrary(name);
      if (library->loaded()) {
        library->keepLoaded();
        g_library = library;
      } else {
        delete library;
      }
    }
  }
  Entries e;
  if (g_library) {
    e.free = g_library->get<api::WinBioFree>("WinBioFree");
    e.enumUnits = g_library->get<api::WinBioEnumBiometricUnits>("WinBioEnumBiometricUnits");
    e.openSession = g_library->get<api::WinBioOpenSession>("WinBioOpenSession");
    e.verify = g_library->get<api::WinBioVerify>("WinBioVerify");
    e.identify = g_library->get<api::WinBioAny>("WinBioIdentify");
    e.cancel = g_library->get<api::WinBioCancel>("WinBioCancel");
    e.closeSession = g_library->get<api::WinBioCloseSession>("WinBioCloseSession");
    e.enumEnrollments = g_library->get<api::WinBioEnumEnrollments>("WinBioEnumEnrollments");
    e.registerEventMonitor = g_library->get<api::WinBioAny>("WinBioRegisterEventMonitor");
    e.unregisterEventMonitor = g_library->get<api::WinBioAny>("WinBioUnregisterEventMonitor");
  }
  g_entries = e;
  return e;
}

bool OpenLibrarySession(const Entries& e, api::SessionHandle* session) {
  api::SessionHandle s = 0;
  if (e.openSession(api::kFactorFingerprint, api::kPoolSystem, api::kFlagDefault, nullptr, 0, api::DefaultDatabase(),
                    &s) < 0) {
    return false;
  }
  *session = s;
  g_session.store(s);
  return true;
}

bool get_user_identity(api::Identity* identity) {
  std::memset(identity, 0, sizeof *identity);
  std::string sid;
  platform::SidFailure failure = platform::SidFailure::kNone;
  uint32_t error = 0;
  if (!platform::CurrentUserSid(&sid, &failure, &error)) {
    if (failure == platform::SidFailure::kOpenToken) {
      std::printf("Cannot open token handle: %d\n", static_cast<int>(error));
    } else {
      std::printf("Cannot query token information: %d\n", static_cast<int>(error));
    }
    return false;
  }
  if (sid.size() > api::kMaxSidSize) return false;
  std::memcpy(identity->sid, sid.data(), sid.size());
  identity->sidSize = static_cast<uint32_t>(sid.size());
  identity->type = api::kIdentityTypeSid;
  return true;
}

const char16_t* RejectHint(uint32_t detail) {
  static const char16_t* const kHints[] = {
      u"Too high, swipe lower.",
      u"Too low, swipe higher.",
      u"Too far left, swipe further right.",
      u"Too far right, swipe further left.",
      u"Too fast, swipe slower.",
      u"Too slow, swipe faster.",
      u"Poor quality, try again.",
      u"Too skewed, try again.",
      u"Too short, swipe longer.",
      u"Merge failure, try again.",
  };
  return detail >= 1 && detail <= 10 ? kHints[detail - 1] : nullptr;
}

// What one wait for a finger came to, whichever service answered.
enum class Attempt { kMatch, kBadCapture, kNoMatch, kCanceled, kEnrollmentInProgress, kFailed };
struct Capture {
  Attempt attempt;
  uint32_t rejectDetail;  // for kBadCapture: which hint
};

// The capture-and-match service behind the adapter. The rules around it (what is stored and
// released, the hints, the sealing, the dialog) are the same for every service.
class Backend {
 public:
  // The service is usable and has a fingerprint reader.
  virtual bool Usable() = 0;
  // The current user has enrolled fingers (the service being usable).
  virtual bool HasEnrolledFingers() = 0;
  // Worker thread: opens a session for the current user.
  virtual bool OpenSession() = 0;
  // Worker thread: waits for one finger (or the next word of the reader).
  virtual Capture Verify() = 0;
  // Any thread: cancels a pending Verify and closes the session (winbio_close_session).
  virtual void CancelSession() = 0;
  // Worker thread, when it is done with the session.
  virtual void EndSession() = 0;
  virtual bool LaunchEnrollment() = 0;

 protected:
  ~Backend() = default;
};

// The biometric service library (winbio.dll), its session and the user's identity.
class LibraryBackend final : public Backend {
 public:
  bool Usable() override {
    Entries e = LoadEntries();
    if (!e.complete()) return false;
    api::UnitSchema* units = nullptr;
    size_t count = 0;
    api::HRESULT hr = e.enumUnits(api::kFactorFingerprint, &units, &count);
    if (hr >= 0 && units) e.free(units);
    return hr >= 0 && count > 0;
  }

  bool HasEnrolledFingers() override {
    Entries e = LoadedEntries();
    bool enrolled = false;
    api::SessionHandle session = 0;
    if (OpenLibrarySession(e, &session)) {
      api::UnitSchema* units = nullptr;
      size_t count = 0;
      api::Identity identity;
      if (e.enumUnits(api::kFactorFingerprint, &units, &count) >= 0 && units && count > 0 &&
          get_user_identity(&identity)) {
        uint8_t* subFactors = nullptr;
        size_t subFactorCount = 0;
        if (e.enumEnrollments(session, units[0].unitId, &identity, &subFactors, &subFactorCount) >= 0) {
          enrolled = true;
          if (subFactors) e.free(subFactors);
        }
      }
      if (units) e.free(units);
    }
    return enrolled;
  }

  bool OpenSession() override {
    entries_ = LoadedEntries();
    return entries_.complete() && OpenLibrarySession(entries_, &session_) && get_user_identity(&identity_);
  }

  Capture Verify() override {
    uint32_t unitId = 0;
    uint8_t match = 0;
    uint32_t rejectDetail = 0;
    api::HRESULT hr = entries_.verify(session_, &identity_, api::kSubtypeAny, &unitId, &match, &rejectDetail);
    if (hr == api::kOk && match) return {Attempt::kMatch, 0};
    if (hr == api::kBadCapture) return {Attempt::kBadCapture, rejectDetail};
    if (hr == api::kUnknownId || hr == api::kNoMatch || hr == api::kOk) return {Attempt::kNoMatch, 0};
    if (hr == api::kCanceled) return {Attempt::kCanceled, 0};
    if (hr == api::kEnrollmentInProgress) return {Attempt::kEnrollmentInProgress, 0};
    return {Attempt::kFailed, 0};
  }

  void CancelSession() override {
    api::SessionHandle s = g_session.exchange(0);
    if (!s) return;
    Entries e = LoadedEntries();
    if (e.cancel) e.cancel(s);
    if (e.closeSession) e.closeSession(s);
  }

  // The session stays open: the operation that started the worker closes it.
  void EndSession() override {}

  bool LaunchEnrollment() override {
    std::u16string folder;
    std::u16string sysnative;
    if (platform::WindowsFolder(&folder)) sysnative = folder + u"\\sysnative";
    if (sysnative.empty() || !platform::IsDirectory(sysnative)) {
      if (!platform::SystemFolder(&folder)) return false;
    } else {
      folder = sysnative;
    }
    return platform::StartProcess(folder + u"\\rundll32.exe", u"rundll32.exe biocpl.dll,WinBioInvokeFmaRunDll");
  }

 private:
  Entries entries_;
  api::SessionHandle session_ = 0;
  api::Identity identity_{};
};

// The operating system's own fingerprint service (Linux: the fingerprint daemon on the system bus).
class ReaderServiceBackend final : public Backend {
 public:
  bool Usable() override { return reader::Present(); }
  bool HasEnrolledFingers() override { return reader::HasEnrolledFingers(); }

  bool OpenSession() override {
    reader::Session* session = new reader::Session;
    {
      std::lock_guard<std::mutex> l(lock_);
      session_.reset(session);
    }
    return session->Claim();
  }

  Capture Verify() override {
    reader::Session* session;
    {
      std::lock_guard<std::mutex> l(lock_);
      session = session_.get();
    }
    if (!session) return {Attempt::kFailed, 0};
    // The reader's requests become the hints of the same names.
    switch (session->Verify()) {
      case reader::Outcome::kMatch:
        return {Attempt::kMatch, 0};
      case reader::Outcome::kNoMatch:
        return {Attempt::kNoMatch, 0};
      case reader::Outcome::kRetryScan:
        return {Attempt::kBadCapture, kHintPoorQuality};
      case reader::Outcome::kSwipeTooShort:
        return {Attempt::kBadCapture, kHintTooShort};
      case reader::Outcome::kFingerNotCentered:
        return {Attempt::kBadCapture, kHintTooSkewed};
      case reader::Outcome::kRemoveAndRetry:
        return {Attempt::kBadCapture, kHintPoorQuality};
      case reader::Outcome::kCanceled:
        return {Attempt::kCanceled, 0};
      case reader::Outcome::kFailed:
        break;
    }
    return {Attempt::kFailed, 0};
  }

  void CancelSession() override {
    std::lock_guard<std::mutex> l(lock_);
    if (session_) session_->Cancel();
  }

  void EndSession() override {
    std::unique_ptr<reader::Session> ending;
    {
      std::lock_guard<std::mutex> l(lock_);
      ending.swap(session_);
    }
    // Stops a running verification and releases the reader, outside the lock: a Cancel meanwhile
    // finds no session.
    ending.reset();
  }

  bool LaunchEnrollment() override { return reader::LaunchEnrollment(); }

 private:
  static constexpr uint32_t kHintPoorQuality = 7;
  static constexpr uint32_t kHintTooSkewed = 8;
  static constexpr uint32_t kHintTooShort = 9;
  std::mutex lock_;
  std::unique_ptr<reader::Session> session_;
};

// The service library where the platform names one (Windows), else the platform's own service.
Backend& ActiveBackend() {
  static LibraryBackend library;
  static ReaderServiceBackend service;
  if (platform::BiometricServiceLibrary()) return library;
  return service;
}

// After a match: the text to release, following the store rule.
std::string ReleaseAfterMatch(bool store, const std::u16string& sealedLogin) {
  crypto::SecureBytes taken = text::Utf16ToUtf8(read_app_file(DEFAULT_LOGIN_FILE));
  if (taken.empty() || store) {
    if (!sealedLogin.empty()) {
      // What could not be kept is not released either: a store that kept nothing fails.
      taken = store_app_file(DEFAULT_LOGIN_FILE, sealedLogin) ? text::Utf16ToUtf8(sealedLogin) : std::string();
    }
  }
  // Released whole or not at all.
  if (taken.size() + 1 > kWinbioResultSlot) return {};
  return taken;
}

std::u16string FolderSetting(const char16_t* name) {
  std::u16string stored;
  if (!platform::ReadUserSetting(kSettingsKey, name, platform::SettingsAccess::kReadWrite, kSettingBytes, &stored)) {
    return {};
  }
  return stored.substr(0, stored.find(u'\0'));
}

uint32_t run_standalone_tool(const std::u16string& argument) {
  std::u16string tool = find_standalone_tool();
  if (tool.empty()) return 0;
  uint32_t code = 0;
  // A tool that never answers is ended: the caller's thread is not held for ever.
  if (!platform::RunProcess(tool, std::u16string(kToolName) + u" " + argument, kToolWaitLimitMs, &code)) return 0;
  return code;
}

// Seals the login for storing; empty when it cannot be sealed or would not fit the result slot.
std::u16string SealForStore(const std::u16string& login) {
  std::u16string sealed = protect_unlock_text(login, UNLOCK_ENTROPY);
  if (sealed.size() + 1 > kWinbioResultSlot) return {};
  return sealed;
}

std::u16string ToolVerify() {
  std::string moment = UNLOCK_ENTROPY + std::to_string(static_cast<unsigned long long>(std::time(nullptr)));
  bus::ShaDigest digest;
  digest.init(bus::SHA_256);
  digest.update(moment.data(), moment.size());
  std::string token = digest.finish();
  if (run_standalone_tool(text::Utf8ToUtf16("verify " + token)) != 1) return {};
  std::u16string handoff = read_app_file(HANDOFF_FILE);
  delete_app_file(HANDOFF_FILE);
  return unprotect_unlock_text(handoff, UNLOCK_ENTROPY + token);
}

std::u16string InProcessUnlock(const std::u16string& login, const std::u16string& title, const std::u16string& prompt,
                               const std::u16string& cancelCaption, bool store) {
  std::unique_lock<std::mutex> one(g_unlockLock, std::try_to_lock);
  if (!one.owns_lock() || !winbio_load()) return {};
  CValidity dialog(&title, &prompt, &cancelCaption);
  clear_swipe_dialog_closed();
  std::u16string sealed;
  if (!login.empty()) {
    sealed = SealForStore(login);
    if (sealed.empty()) return {};
  }
  crypto::SecureBytes slot = winbio_run_with_dialog(dialog, store, sealed, 0);
  if (slot.empty()) return {};
  return unprotect_unlock_text(text::Utf8ToUtf16(slot), UNLOCK_ENTROPY);
}

}  // namespace

void winbio_close_session() { ActiveBackend().CancelSession(); }

bool winbio_load() {
  if (ActiveBackend().Usable()) return true;
  winbio_close_session();
  return false;
}

bool winbio_supported() {
  bool usable = winbio_load();
  winbio_close_session();
  return usable;
}

bool winbio_has_fingerprints_in_process() {
  bool enrolled = winbio_load() && ActiveBackend().HasEnrolledFingers();
  winbio_close_session();
  return enrolled;
}

crypto::SecureBytes winbio_run_with_dialog(CValidity& dialog, bool store, const std::u16string& sealedLogin,
                                           uint32_t limitMs) {
  crypto::SecureBytes slot;
  std::thread worker([&] { slot = winbio_run_worker(store, sealedLogin, &dialog); });
  std::thread limit;
  if (limitMs > 0) {
    limit = std::thread([&] {
      wait_while_swipe_dialog_open(static_cast<int>(limitMs));
      if (swipe_dialog_is_closed()) return;
      set_swipe_dialog_closed();
      winbio_close_session();
      dialog.EndFromWorker();
    });
  }
  if (!swipe_dialog_is_closed()) dialog.DoModal();
  set_swipe_dialog_closed();
  // Wakes a worker still waiting for a finger; the second close catches a session the worker
  // opened only after the first.
  winbio_close_session();
  worker.join();
  winbio_close_session();
  if (limit.joinable()) limit.join();  // the flag is set: its wait is over
  return slot;
}

std::string winbio_run_worker(bool store, const std::u16string& sealedLogin, CValidity* dialog) {
  std::string result;
  Backend& backend = ActiveBackend();
  if (backend.OpenSession()) {
    for (;;) {
      // A dialog closed before the session was published cancelled nothing: stop here.
      if (swipe_dialog_is_closed()) break;
      Capture capture = backend.Verify();
      const char16_t* message = nullptr;
      bool pause = false;
      bool done = true;
      switch (capture.attempt) {
        case Attempt::kMatch:
          message = u"Fingerprint identification succeeded.";
          result = ReleaseAfterMatch(store, sealedLogin);
          break;
        case Attempt::kBadCapture:
          message = RejectHint(capture.rejectDetail);
          done = false;
          break;
        case Attempt::kNoMatch:
          message = u"Unknown fingerprint, try again.";
          done = false;
          break;
        case Attempt::kCanceled:
          break;
        case Attempt::kEnrollmentInProgress:
          message = u"Fingerprint identification failed due to an enrollment in progress.";
          pause = true;
          break;
        case Attempt::kFailed:
          message = u"Fingerprint identification failed.";
          pause = true;
          break;
      }
      if (dialog && message) dialog->SetPrompt(message);
      if (pause && !swipe_dialog_is_closed()) wait_while_swipe_dialog_open(2000);
      if (done) break;
    }
  }
  backend.EndSession();
  if (dialog && !swipe_dialog_is_closed()) {
    set_swipe_dialog_closed();
    dialog->EndFromWorker();
  }
  return result;
}

std::u16string find_standalone_tool() {
  for (const char16_t* name : {u"ZLInstallDir", u"ZLIEHomeDir"}) {
    std::u16string folder = FolderSetting(name);
    if (folder.empty()) continue;
    std::u16string tool = folder + platform::PathSeparator() + kToolName;
    if (platform::PathExists(tool)) return tool;
  }
  return {};
}

bool use_standalone_tool() {
  platform::OsVersion v = platform::ReportedOsVersion();
  if (!v.known || !(v.major > 6 || (v.major == 6 && v.minor >= 2))) return false;
  return !find_standalone_tool().empty();
}

bool winbio_has_fingerprints() {
  if (use_standalone_tool()) return run_standalone_tool(u"has_fingerprints") == 1;
  return winbio_has_fingerprints_in_process();
}

bool winbio_launch_enrollment() { return ActiveBackend().LaunchEnrollment(); }

bool winbio_has_data() {
  if (!winbio_load()) return false;
  bool has = app_file_exists(DEFAULT_LOGIN_FILE);
  winbio_close_session();
  return has;
}

void winbio_delete_default_login() { delete_default_login(); }

bool winbio_store_data(const std::u16string& login, const std::u16string& title, const std::u16string& prompt,
                       const std::u16string& cancelCaption) {
  if (use_standalone_tool()) {
    if (login.empty()) return false;
    std::u16string sealed = SealForStore(login);
    return !sealed.empty() && run_standalone_tool(u"store " + sealed) == 1;
  }
  std::u16string released = InProcessUnlock(login, title, prompt, cancelCaption, true);
  bool stored = !released.empty() && released == login;
  crypto::WipeU16(released);
  return stored;
}

std::u16string winbio_verify_user(const std::u16string& title, const std::u16string& prompt,
                                  const std::u16string& cancelCaption) {
  if (use_standalone_tool()) return ToolVerify();
  return InProcessUnlock(u"", title, prompt, cancelCaption, false);
}

}  // namespace zl::unlock
