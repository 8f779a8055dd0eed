// The fingerprint adapter under a Windows that reports version 10: in process while the
// stand-alone tool is not installed, through our fpsolo.exe once it is.
#include "winbio_fixture.h"

namespace zl::test {
namespace {

// The two escaped bytes are one accented letter in UTF-8. With the bars, quotes and braces they
// show whether a login comes back byte for byte.
const std::string kLogin = "alice@example.com|s3cr\xc3\xa9t|{\"vault\":1}";

// SetUp leaves no tool folder set, so the adapter does the work in this process, where the swipe
// driver can find its dialog.
class WinbioInProcess : public WinbioTest {
 protected:
  // Storing needs a matching finger too, so each call adds one "Verify session=" line that later
  // counts must include. A failed assertion leaves only this helper; the calling test goes on.
  void StoreLogin(const std::string& login) {
    Script({"units 1", "verify match"});
    ASSERT_TRUE(zl_winbio_store_data(login.c_str(), "", "", ""));
  }
};

TEST_F(WinbioInProcess, WithoutUnitsEverythingAnswersItsFailureValue) {
  EXPECT_FALSE(zl_winbio_supported());
  EXPECT_FALSE(zl_winbio_has_fingerprints());
  EXPECT_FALSE(zl_winbio_has_data());
  EXPECT_FALSE(zl_winbio_store_data(kLogin.c_str(), "", "", ""));
  EXPECT_EQ(TakeString(zl_winbio_verify_user("", "", "", "")), "");
  // Deleting succeeds even though no login was ever stored.
  EXPECT_TRUE(zl_winbio_delete_default_login());
  EXPECT_FALSE(SwipeDialogShown());
  // Without a unit the calls give up before they open a session.
  EXPECT_EQ(CountCalls("OpenSession"), 0u);
  // The units are asked for anew on each call, so a reader that turns up later is seen.
  Script({"units 1"});
  EXPECT_TRUE(zl_winbio_supported());
}

TEST_F(WinbioInProcess, NullArgumentsGiveFailureValuesNeverNull) {
  // These first calls run without a unit, where failure is the answer to any arguments; the second
  // round takes that reason away.
  EXPECT_FALSE(zl_winbio_store_data(nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(TakeString(zl_winbio_verify_user(nullptr, nullptr, nullptr, nullptr)), "");
  // With a finger ready: a null login is an empty one and stores nothing.
  Script({"units 1", "verify match"});
  EXPECT_FALSE(zl_winbio_store_data(nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(FileExists(kLoginFile));
  Script({"units 1", "verify match"});
  EXPECT_EQ(TakeString(zl_winbio_verify_user(nullptr, nullptr, nullptr, nullptr)), "");
}

TEST_F(WinbioInProcess, HasFingerprintsAsksForTheCallersEnrollments) {
  Script({"units 1", "enrolled 1"});
  EXPECT_TRUE(zl_winbio_has_fingerprints());
  Script({"units 1", "enrolled 0"});
  EXPECT_FALSE(zl_winbio_has_fingerprints());
  std::vector<std::string> calls = Calls();
  // One session for each of the two questions, whatever the answer was.
  EXPECT_EQ(CountCalls("OpenSession factor=8 pool=1 flags=0 units=0/0 db=1"), 2u);
  EXPECT_EQ(CountCalls("EnumEnrollments session="), 2u);
  EXPECT_EQ(CountCalls("CloseSession"), 2u);
  EXPECT_EQ(CountCalls("Free foreign"), 0u);
  for (const std::string& c : calls) {
    // The counts above match only the start of a line, so the unit and the user further along are
    // checked here.
    if (c.rfind("EnumEnrollments", 0) == 0) {
      EXPECT_NE(c.find("unit=31 user=self"), std::string::npos) << c;
    }
  }
}

TEST_F(WinbioInProcess, StoreThenVerifyReleasesExactlyTheStoredLogin) {
  StoreLogin(kLogin);
  EXPECT_TRUE(zl_winbio_has_data());
  // Kept sealed, never in the clear.
  std::string stored = FileText(kLoginFile);
  EXPECT_FALSE(stored.empty());
  // The name is plain ASCII at the start of the login, so it would show up here if the text were
  // written unsealed.
  EXPECT_EQ(stored.find("alice"), std::string::npos);
  Script({"units 1", "verify match"});
  // The first argument has no effect on the result: the login released is the one stored.
  EXPECT_EQ(TakeString(zl_winbio_verify_user("ignored", "", "", "")), kLogin);
  // A verify leaves the stored file as it was.
  EXPECT_EQ(FileText(kLoginFile), stored);
  // One verify for the store and one for the release.
  EXPECT_EQ(CountCalls("Verify session="), 2u);
  EXPECT_EQ(CountCalls("Free foreign"), 0u);
  for (const std::string& c : Calls()) {
    if (c.rfind("Verify session=", 0) == 0) {
      EXPECT_NE(c.find("user=self subfactor=255"), std::string::npos) << c;
    }
  }
  // Every session opened was closed.
  EXPECT_EQ(CountCalls("OpenSession"), CountCalls("CloseSession"));
  EXPECT_TRUE(zl_winbio_delete_default_login());
  EXPECT_FALSE(zl_winbio_has_data());
}

// A store over an existing login succeeds and replaces it whole; the two are not joined.
TEST_F(WinbioInProcess, StoreReplacesAndVerifyKeepsTheOldOne) {
  StoreLogin("first");
  StoreLogin("second");
  Script({"units 1", "verify match"});
  EXPECT_EQ(TakeString(zl_winbio_verify_user("", "", "", "")), "second");
}

TEST_F(WinbioInProcess, VerifyWithNothingStoredReleasesNothing) {
  Script({"units 1", "verify match"});
  EXPECT_EQ(TakeString(zl_winbio_verify_user("", "", "", "")), "");
  // The finger is still asked for: a missing login does not cut the call short.
  EXPECT_EQ(CountCalls("Verify session="), 1u);
  EXPECT_FALSE(FileExists(kLoginFile));
}

// The finger matches here, so it is the empty text alone that keeps the file from being written.
TEST_F(WinbioInProcess, StoringAnEmptyTextWritesNothing) {
  Script({"units 1", "verify match"});
  EXPECT_FALSE(zl_winbio_store_data("", "", "", ""));
  EXPECT_FALSE(FileExists(kLoginFile));
}

TEST_F(WinbioInProcess, RejectedSwipesAreRetriedUntilAMatch) {
  StoreLogin(kLogin);
  // Four outcomes that are no match, then one that is, all within a single call. Reason 42 lies
  // outside the 1 to 10 that have hints of their own in the next test, and it must lead to another
  // attempt as well.
  Script({"units 1", "verify reject 3", "verify unknown", "verify nomatch", "verify reject 42", "verify match"});
  EXPECT_EQ(TakeString(zl_winbio_verify_user("", "", "", "")), kLogin);
  // One verify from StoreLogin and one for each of the five outcomes, 6 in all.
  EXPECT_EQ(CountCalls("Verify session="), 1u + 5u);
}

TEST_F(WinbioInProcess, EachAttemptShowsItsHint) {
  struct Case {
    std::string outcome;
    std::u16string hint;
  } cases[] = {
      {"reject 1", u"Too high, swipe lower."},
      {"reject 2", u"Too low, swipe higher."},
      {"reject 3", u"Too far left, swipe further right."},
      {"reject 4", u"Too far right, swipe further left."},
      {"reject 5", u"Too fast, swipe slower."},
      {"reject 6", u"Too slow, swipe faster."},
      {"reject 7", u"Poor quality, try again."},
      {"reject 8", u"Too skewed, try again."},
      {"reject 9", u"Too short, swipe longer."},
      {"reject 10", u"Merge failure, try again."},
      {"unknown", u"Unknown fingerprint, try again."},
      {"nomatch", u"Unknown fingerprint, try again."},
      {"nomatchflag", u"Unknown fingerprint, try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    // The second outcome keeps the reader waiting, so the hint stays on screen until it has been
    // read and Cancel ends the call.
    Script({"units 1", "verify " + c.outcome, "verify wait"});
    auto verify = VerifyAsync();
    EXPECT_TRUE(WaitForSwipeText(1001, c.hint, kWait));
    EXPECT_TRUE(PressSwipeCancel());
    EXPECT_EQ(Get(verify), "");
  }
}

TEST_F(WinbioInProcess, FailuresShowTheirMessageAndEndTheDialog) {
  StoreLogin(kLogin);
  struct Case {
    std::string outcome;
    std::u16string message;
  } cases[] = {
      {"enrolling", u"Fingerprint identification failed due to an enrollment in progress."},
      {"fail", u"Fingerprint identification failed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    // A login is stored and the second outcome would release it, so an empty result shows that the
    // failure ended the call.
    Script({"units 1", "verify " + c.outcome, "verify match"});
    auto verify = VerifyAsync();
    EXPECT_TRUE(WaitForSwipeText(1001, c.message, kWait));
    // The dialog ends by itself after showing the message; the next outcome is never asked for.
    EXPECT_EQ(Get(verify), "");
    // The pointer difference is the index of the case. The log holds the verify from StoreLogin
    // and one for each case so far: 2 after the first, 3 after the second.
    EXPECT_EQ(CountCalls("Verify session="), 0u + 1u + (&c - cases) * 1u + 1u);
  }
}

TEST_F(WinbioInProcess, CancelWhileWaitingChangesNothing) {
  StoreLogin(kLogin);
  std::string before = FileText(kLoginFile);
  Script({"units 1", "verify cancel"});
  auto store = StoreAsync("another login", "Store", "Swipe to keep it", "Stop");
  ASSERT_TRUE(WaitForSwipeDialog(kWait));
  EXPECT_TRUE(WaitForSwipeText(0, u"Store", kWait));
  EXPECT_TRUE(PressSwipeCancel());
  EXPECT_FALSE(Get(store));
  // A cancelled store must leave the earlier login in place, not an empty or half-written file.
  EXPECT_EQ(FileText(kLoginFile), before);
  EXPECT_FALSE(FileExists(kHandoffFile));
  // The dialog's Cancel cancelled the pending verify and closed the session.
  std::vector<std::string> calls = Calls();
  auto cancel =
      std::find_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("Cancel", 0) == 0; });
  ASSERT_NE(cancel, calls.end());
  // The search starts at the Cancel line, so only a session closed after the cancel counts; this
  // checks the order as well.
  auto close = std::find_if(cancel, calls.end(), [](const std::string& c) { return c.rfind("CloseSession", 0) == 0; });
  EXPECT_NE(close, calls.end());
  EXPECT_EQ(CountCalls("Verify cancelled"), 1u);

  // The second round ends by the close box instead of the button, with the same result expected.
  Script({"units 1", "verify wait"});
  auto verify = VerifyAsync();
  ASSERT_TRUE(WaitForSwipeDialog(kWait));
  EXPECT_TRUE(PressSwipeClose());
  EXPECT_EQ(Get(verify), "");
  EXPECT_EQ(FileText(kLoginFile), before);
  // The log spans the whole test, so this covers the sessions of the first store, the cancelled
  // store and the closed verify.
  EXPECT_EQ(CountCalls("OpenSession"), CountCalls("CloseSession"));
}

TEST_F(WinbioInProcess, ALoginTooLongForTheResultIsRefusedWholeNeverCut) {
  std::string huge(5000, 'x');
  Script({"units 1", "verify match"});
  EXPECT_FALSE(zl_winbio_store_data(huge.c_str(), "", "", ""));
  EXPECT_FALSE(FileExists(kLoginFile));
  // The length is checked before the reader is used: nobody has to swipe for a login that cannot
  // be kept.
  EXPECT_EQ(CountCalls("Verify session="), 0u);
  // The longest login that fits is stored and released whole.
  std::string fits(2000, 'y');
  StoreLogin(fits);
  Script({"units 1", "verify match"});
  EXPECT_EQ(TakeString(zl_winbio_verify_user("", "", "", "")), fits);
  // A stored text of 5,000 bytes (planted) is not released at all.
  std::string planted = SealAsAnotherProgram(huge, kEntropy);
  // Makes sure the planted text really is a long one. Base64 turns 3 bytes into 4 characters, so
  // the 5,001 bytes alone would give 6,668, before data protection adds its own.
  ASSERT_GT(planted.size(), 4096u);
  Plant(kLoginFile, planted);
  Script({"units 1", "verify match"});
  EXPECT_EQ(TakeString(zl_winbio_verify_user("", "", "", "")), "");
}

TEST_F(WinbioInProcess, DamagedOrForeignStoredFilesReleaseNothing) {
  struct Case {
    std::string name;
    std::string content;
    // What verify must give back. The last case, sealed with the right entropy, shows that a
    // planted file is read at all, so the empty answers of the others come from their content.
    std::string released;
  } cases[] = {
      {"not base64", "this is not a sealed text!", ""},
      {"sealed without entropy", SealAsAnotherProgram("foreign", ""), ""},
      {"sealed with other entropy", SealAsAnotherProgram("foreign", kEntropy + "0"), ""},
      {"sealed by a compatible program", SealAsAnotherProgram("compatible", kEntropy), "compatible"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plant(kLoginFile, c.content);
    // Written again for each case, so that a matching finger is ready and only the file can decide
    // the result.
    Script({"units 1", "verify match"});
    EXPECT_EQ(TakeString(zl_winbio_verify_user("", "", "", "")), c.released);
  }
  // A damaged text: the second half overwritten.
  std::string good = SealAsAnotherProgram("compatible", kEntropy);
  // Swaps each character from the middle on for another valid base64 one: A becomes B, the rest
  // become A. The last four stay, and any padding with them, so the text still decodes and the
  // damage lies in the sealed bytes. With 400 characters, 200 to 395 change.
  for (size_t i = good.size() / 2; i + 4 < good.size(); ++i) good[i] = good[i] == 'A' ? 'B' : 'A';
  Plant(kLoginFile, good);
  Script({"units 1", "verify match"});
  EXPECT_EQ(TakeString(zl_winbio_verify_user("", "", "", "")), "");
}

TEST_F(WinbioInProcess, NoAppDataFolderMeansNothingIsStored) {
  // Only LocalLow goes; Local, which the setting names, remains. The store must fail rather than
  // create the missing folder or fall back to Local.
  fs::remove_all(fs::path(tmp_.path()) / "AppData" / "LocalLow");
  Script({"units 1", "verify match"});
  EXPECT_FALSE(zl_winbio_store_data(kLogin.c_str(), "", "", ""));
  EXPECT_FALSE(zl_winbio_has_data());
}

// These tests name a tool folder in the settings, so the adapter starts the fpsolo.exe found there
// and goes by its exit code, plus a hand-off file when a login is to be released.
class WinbioToolMode : public WinbioTest {};

TEST_F(WinbioToolMode, StoreAndVerifyRunOurToolAndLeaveNoHandOff) {
  SetToolSetting(L"ZLInstallDir", BinDir());
  Script({"units 1", "verify match"});
  EXPECT_TRUE(zl_winbio_store_data(kLogin.c_str(), "", "", ""));
  EXPECT_FALSE(SwipeDialogShown());
  EXPECT_TRUE(zl_winbio_has_data());
  Script({"units 1", "verify match"});
  EXPECT_EQ(TakeString(zl_winbio_verify_user("", "", "", "")), kLogin);
  // The hand-off file brings the login from the tool to the library and must be gone once verify
  // has returned.
  EXPECT_FALSE(FileExists(kHandoffFile));
  // The tool did the waiting: two verifies, each in its own session, all closed.
  EXPECT_EQ(CountCalls("Verify session="), 2u);
  EXPECT_EQ(CountCalls("OpenSession"), CountCalls("CloseSession"));
  Script({"units 1", "enrolled 1"});
  EXPECT_TRUE(zl_winbio_has_fingerprints());
  Script({"units 1", "enrolled 0"});
  EXPECT_FALSE(zl_winbio_has_fingerprints());
  // Nothing stored: the tool fails and nothing is released.
  zl_winbio_delete_default_login();
  Script({"units 1", "verify match"});
  EXPECT_EQ(TakeString(zl_winbio_verify_user("", "", "", "")), "");
  EXPECT_FALSE(FileExists(kHandoffFile));
}

TEST_F(WinbioToolMode, FoundThroughTheSecondSettingWhenTheFirstHasNoTool) {
  std::string empty = tmp_.Join("no tool here");
  fs::create_directories(empty);
  // This folder exists but holds no fpsolo.exe: a setting counts only if the tool is really there,
  // and otherwise the next one is tried.
  SetToolSetting(L"ZLInstallDir", empty);
  SetToolSetting(L"ZLIEHomeDir", BinDir());
  Script({"units 1", "verify match"});
  EXPECT_TRUE(zl_winbio_store_data(kLogin.c_str(), "", "", ""));
  Script({"units 1", "verify match"});
  EXPECT_EQ(TakeString(zl_winbio_verify_user("", "", "", "")), kLogin);
  EXPECT_FALSE(SwipeDialogShown());
}

TEST_F(WinbioToolMode, CommandLinesAndAPlantedHandOffWithTheWrongEntropy) {
  SetToolSetting(L"ZLInstallDir", ImpostorFolder());
  // The impostor exits with 1 but writes nothing; what another program planted is read, refused
  // and removed.
  Plant(kHandoffFile, SealAsAnotherProgram("planted", kEntropy));
  // Refused although it is sealed with the entropy that opens a stored login: a hand-off file
  // needs a different one.
  EXPECT_EQ(TakeString(zl_winbio_verify_user("", "", "", "")), "");
  EXPECT_FALSE(FileExists(kHandoffFile));
  Plant(kHandoffFile, SealAsAnotherProgram("planted", ""));
  EXPECT_EQ(TakeString(zl_winbio_verify_user("", "", "", "")), "");
  EXPECT_FALSE(FileExists(kHandoffFile));
  // Exit code 1 means success, and the library takes the tool's word for it, even though the
  // impostor stores nothing. Code 2, set below, counts as failure.
  EXPECT_TRUE(zl_winbio_store_data("a login", "", "", ""));
  EXPECT_TRUE(zl_winbio_has_fingerprints());
  SetEnvironmentVariableA("ZL_IMPOSTOR_EXIT", "2");
  EXPECT_FALSE(zl_winbio_store_data("a login", "", "", ""));
  std::vector<std::string> runs = ImpostorRuns();
  // Two verifies, a store, the fingerprint question and the second store, in that order.
  ASSERT_EQ(runs.size(), 5u);
  for (int i : {0, 1}) {
    EXPECT_EQ(runs[i].rfind("fpsolo.exe verify ", 0), 0u) << runs[i];
    // "fpsolo.exe verify " has 10 + 1 + 6 + 1 = 18 characters; what follows is the token, 64
    // lower-case hex digits.
    std::string token = runs[i].substr(18);
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
  }
  EXPECT_EQ(runs[2].rfind("fpsolo.exe store ", 0), 0u);
  EXPECT_EQ(runs[2].find("a login"), std::string::npos);  // sealed, never in the clear
  EXPECT_EQ(runs[3], "fpsolo.exe has_fingerprints");
  EXPECT_FALSE(SwipeDialogShown());
  // The impostor never opens a session, and the library must not step in with one of its own after
  // a failure.
  EXPECT_EQ(CountCalls("OpenSession"), 0u);
}

// The visible swipe dialog of another process (the tool's), or null.
HWND ToolDialog() {
  struct Search {
    HWND found = nullptr;
  } search;
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        wchar_t cls[32] = {};
        GetClassNameW(window, cls, 32);
        // The driver's own search takes windows of this process only; this one takes those of the
        // others. Many programs use the same dialog class, so the title has to match too.
        if (pid != GetCurrentProcessId() && wcscmp(cls, L"#32770") == 0 && IsWindowVisible(window)) {
          wchar_t title[64] = {};
          GetWindowTextW(window, title, 64);
          if (wcscmp(title, L"Swipe finger") == 0) {
            reinterpret_cast<Search*>(data)->found = window;
            return FALSE;
          }
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// GetWindowText cannot read a control in another process, but WM_GETTEXT can, since Windows
// carries its buffer across. If the control is missing or does not answer, the text stays empty.
std::wstring ItemText(HWND dialog, int item) {
  wchar_t buf[256] = {};
  DWORD_PTR n = 0;
  SendMessageTimeoutW(GetDlgItem(dialog, item), WM_GETTEXT, 256, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG, 5000,
                      &n);
  return buf;
}

TEST_F(WinbioToolMode, OurToolShowsTheSwipeDialogAndItsCancelEndsTheWait) {
  SetToolSetting(L"ZLInstallDir", BinDir());
  // The reader waits for a finger that never comes.
  Script({"units 1", "verify cancel"});
  auto stored = StoreAsync(kLogin);
  HWND dialog = nullptr;
  // Up to 12,000 rounds of about 5 ms, so roughly a minute, for the tool to start and show its
  // dialog.
  for (int i = 0; i < 12000 && !(dialog = ToolDialog()); ++i) Sleep(5);
  ASSERT_NE(dialog, nullptr) << "the tool shows no dialog";
  EXPECT_EQ(ItemText(dialog, 1001), L"Swipe your finger on the fingerprint sensor");
  EXPECT_EQ(ItemText(dialog, IDCANCEL), L"Cancel");
  EXPECT_FALSE(SwipeDialogShown());  // not in the library's process
  // The same command that a click on the Cancel button would bring to the dialog, posted so that
  // this thread does not wait on the other process.
  PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  EXPECT_FALSE(stored.get());
  EXPECT_FALSE(FileExists(kLoginFile));
  EXPECT_EQ(CountCalls("OpenSession"), CountCalls("CloseSession"));
}

TEST_F(WinbioToolMode, OurToolEndsItsWaitAtItsLimit) {
  SetToolSetting(L"ZLInstallDir", BinDir());
  Script({"units 1", "verify cancel"});
  // Nobody touches the sensor or the dialog: the tool gives up by itself (60 s), well before
  // the library would end it (90 s), and its session is closed.
  std::wstring tool = Wide(BinDir() + "\\fpsolo.exe");
  // CreateProcessW may write into the command line, so it has to be a modifiable string. The 64
  // letters have the form of a proper token, so the tool goes on to wait for a finger.
  std::wstring line = L"fpsolo.exe verify " + Wide(std::string(64, 'a'));
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  ASSERT_TRUE(CreateProcessW(tool.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  // The tool is started directly, without the library, so that only its own limit can end it. 85 s
  // leaves room after its 60 s.
  DWORD waited = WaitForSingleObject(pi.hProcess, 85000);
  if (waited != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 9);
  // 99 stays if no code can be read, and 9 would mean that the test ended the tool, so neither can
  // pass for the 0 expected below.
  DWORD code = 99;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(waited, static_cast<DWORD>(WAIT_OBJECT_0)) << "the tool never gave up";
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(ToolDialog(), nullptr);
  EXPECT_EQ(CountCalls("OpenSession"), CountCalls("CloseSession"));
}

TEST_F(WinbioToolMode, AToolThatNeverAnswersIsEnded) {
  SetToolSetting(L"ZLInstallDir", ImpostorFolder());
  SetEnvironmentVariableA("ZL_IMPOSTOR_HANG", "1");
  auto stored = StoreAsync(kLogin);
  // Waits without a limit of its own and relies on the library to end the tool and return.
  EXPECT_FALSE(stored.get());  // after the library's limit
  // TearDown does not clear this variable, and an impostor started by a later test would hang as
  // well.
  SetEnvironmentVariableA("ZL_IMPOSTOR_HANG", nullptr);
  // A tool that had to be ended is not started a second time.
  EXPECT_EQ(ImpostorRuns().size(), 1u);
  EXPECT_FALSE(FileExists(kLoginFile));
}

TEST_F(WinbioToolMode, OurToolRefusesWhatItCannotOpen) {
  SetToolSetting(L"ZLInstallDir", BinDir());
  std::wstring tool = Wide(BinDir() + "\\fpsolo.exe");
  // Runs the tool to its end and gives its exit code, 1 for success and 0 for refusal or failure;
  // 99 means it could not be started.
  auto run = [&](const std::string& args) -> DWORD {
    std::wstring line = L"fpsolo.exe " + Wide(args);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(tool.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 99;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
  };
  // Matches are ready in plenty, so a 0 comes from the argument and not from a missing finger.
  Script({"units 1", "verify match", "verify match", "verify match", "verify match", "verify match", "verify match"});
  EXPECT_EQ(run("store " + SealAsAnotherProgram("x", "")), 0u);  // not sealed with the unlock entropy
  EXPECT_EQ(run("store not-sealed"), 0u);
  EXPECT_EQ(run("bogus"), 0u);
  EXPECT_FALSE(FileExists(kLoginFile));
  // The same command with the right entropy succeeds, which shows that the refusals above were due
  // to the argument.
  EXPECT_EQ(run("store " + SealAsAnotherProgram("kept", kEntropy)), 1u);
  EXPECT_TRUE(FileExists(kLoginFile));
  // With a login kept, only a proper token gets a hand-off file.
  EXPECT_EQ(run("verify " + std::string(64, 'G')), 0u);
  EXPECT_EQ(run("verify abc"), 0u);
  EXPECT_FALSE(FileExists(kHandoffFile));
  EXPECT_EQ(run("verify " + std::string(64, 'e')), 1u);
  // The file is still there because the tool only writes it; removing it is the library's part,
  // and the library took no part in this run.
  EXPECT_TRUE(FileExists(kHandoffFile));
}

}  // namespace
}  // namespace zl::test
