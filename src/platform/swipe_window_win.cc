/*
 * Runs the swipe dialog as a standard modal Windows dialog and translates its messages into
 * SwipeWindowHandler calls. The handler pointer enters through DialogBoxParamW, is stored in the
 * window's user data at WM_INITDIALOG and is cleared at WM_DESTROY. Wakes are posted as a private
 * message, so they run on the dialog's thread.
 */
#include <windows.h>

#include "platform/swipe_window.h"

namespace zl::platform {
namespace {

constexpr int kDialogResource = 101;
constexpr UINT kWakeMessage = WM_APP + 0x5A;

HMODULE ThisModule() {
  HMODULE module = nullptr;
  // Looks the module up by an address inside it, so the dialog resource is found even when this
  // code sits in a DLL. The reference count is unchanged, so there is nothing to free.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

SwipeWindowHandler* HandlerOf(HWND window) {
  return reinterpret_cast<SwipeWindowHandler*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

INT_PTR CALLBACK SwipeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    // Stored before OnInit, so messages that OnInit itself triggers already find the handler.
    SetWindowLongPtrW(window, GWLP_USERDATA, lParam);
    reinterpret_cast<SwipeWindowHandler*>(lParam)->OnInit(window);
    return TRUE;  // default focus
  }
  SwipeWindowHandler* handler = HandlerOf(window);
  if (!handler) return FALSE;
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(wParam) == IDCANCEL) {
        handler->OnCancel(window);
        return TRUE;
      }
      break;
    case WM_SYSCOMMAND:
      // Windows uses the low four bits internally, so they are masked off: 0xF063 becomes 0xF060,
      // SC_CLOSE. Returning TRUE keeps the default close from arriving as IDCANCEL.
      if ((wParam & 0xFFF0) == SC_CLOSE) {
        handler->OnClose(window);
        return TRUE;
      }
      break;
    case kWakeMessage:
      handler->OnWake(window);
      return TRUE;
    case WM_DESTROY:
      handler->OnDestroy();
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      break;
    default:
      break;
  }
  return FALSE;
}

}  // namespace

bool SwipeWindowCanShow() { return true; }

int ShowSwipeWindow(SwipeWindowHandler* handler) {
  INT_PTR code = DialogBoxParamW(ThisModule(), MAKEINTRESOURCEW(kDialogResource), GetActiveWindow(), SwipeProc,
                                 reinterpret_cast<LPARAM>(handler));
  return static_cast<int>(code);
}

void SetSwipeWindowText(SwipeWindow window, int item, const std::u16string& text) {
  std::wstring w(text.begin(), text.end());
  HWND h = static_cast<HWND>(window);
  if (item == kSwipeTitle) {
    SetWindowTextW(h, w.c_str());
  } else {
    SetDlgItemTextW(h, item, w.c_str());
  }
}

void EndSwipeWindow(SwipeWindow window, int code) { EndDialog(static_cast<HWND>(window), code); }

void WakeSwipeWindow(SwipeWindow window) { PostMessageW(static_cast<HWND>(window), kWakeMessage, 0, 0); }

}  // namespace zl::platform
