/*
 * Finds the dialog among the desktop's top-level windows and works it by window messages. No
 * handle is kept between calls: each one looks the window up again through Dialog, so a dialog
 * that has ended simply is not found. Texts are read with a time limit, while presses are posted
 * and return before the dialog has acted, so a caller has to wait for the outcome itself.
 */
#include <windows.h>

#include <cstdio>
#include <vector>

#include "swipe_driver.h"

namespace zl::test {
namespace {

BOOL CALLBACK FindOne(HWND window, LPARAM found) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  wchar_t cls[32] = {};
  GetClassNameW(window, cls, 32);
  // #32770 is the class of standard Windows dialogs. The process check leaves out other programs'
  // dialogs, the stand-alone tool's among them, and the visibility check one that exists but is
  // not shown yet.
  if (pid == GetCurrentProcessId() && wcscmp(cls, L"#32770") == 0 && IsWindowVisible(window)) {
    *reinterpret_cast<HWND*>(found) = window;
    // FALSE ends the enumeration, so the first match is the one returned; without a match the
    // caller's handle stays null.
    return FALSE;
  }
  return TRUE;
}

HWND Dialog() {
  HWND found = nullptr;
  EnumWindows(FindOne, reinterpret_cast<LPARAM>(&found));
  return found;
}

template <class F>
bool Poll(int timeoutMs, F done) {
  ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
  // The condition comes before the clock, so one that already holds succeeds even with a time-out
  // of 0.
  while (!done()) {
    if (GetTickCount64() > until) return false;
    Sleep(5);
  }
  return true;
}

}  // namespace

bool SwipeDialogShown() { return Dialog() != nullptr; }

bool WaitForSwipeDialog(int timeoutMs) {
  return Poll(timeoutMs, [] { return SwipeDialogShown(); });
}

std::u16string SwipeText(int item) {
  HWND d = Dialog();
  if (!d) return {};
  // WM_GETTEXT sent to the dialog itself gives its title, hence the window in place of a control
  // for item 0.
  HWND target = item == 0 ? d : GetDlgItem(d, item);
  if (!target) return {};
  wchar_t buf[512] = {};
  DWORD_PTR n = 0;
  // The dialog runs on another thread, and a plain SendMessage would block for as long as that
  // thread is stuck. This one gives up after 5 s and the text reads as empty.
  if (!SendMessageTimeoutW(target, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG, 5000, &n))
    return {};
  return std::u16string(reinterpret_cast<const char16_t*>(buf));
}

bool WaitForSwipeText(int item, const std::u16string& text, int timeoutMs) {
  return Poll(timeoutMs, [&] { return SwipeText(item) == text; });
}

bool PressSwipeCancel() {
  HWND d = Dialog();
  HWND button = d ? GetDlgItem(d, IDCANCEL) : nullptr;
  // True means only that the click was queued; the dialog's own thread handles it later.
  return button && PostMessageW(button, BM_CLICK, 0, 0);
}

bool PressSwipeClose() {
  HWND d = Dialog();
  return d && PostMessageW(d, WM_SYSCOMMAND, SC_CLOSE, 0);
}

bool CaptureSwipeDialog(const std::string& path) {
  HWND d = Dialog();
  if (!d) return false;
  // Let the dialog's thread finish painting before the screen is read.
  DWORD_PTR ignored = 0;
  RedrawWindow(d, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  SendMessageTimeoutW(d, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored);
  Sleep(300);  // the X server shows what the painting sent; there is nothing to wait on
  RECT r;
  GetWindowRect(d, &r);
  int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return false;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  // A positive height means rows from the bottom up, the usual order in a BMP file, so the bits
  // can be written out as they are.
  bi.bmiHeader.biHeight = h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, dib);
  BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  // GDI may hold drawing calls back in a batch; the copy must be complete before the bits are read
  // straight from memory.
  GdiFlush();
  // At 4 bytes a pixel the rows need no padding: 300 by 200 gives 240,000 bytes.
  size_t size = static_cast<size_t>(w) * h * 4;
  BITMAPFILEHEADER fh = {};
  fh.bfType = 0x4D42;
  // The pixels follow the two headers directly: 14 + 40 = 54 bytes.
  fh.bfOffBits = sizeof fh + sizeof bi.bmiHeader;
  fh.bfSize = static_cast<DWORD>(fh.bfOffBits + size);
  bool ok = false;
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    ok = std::fwrite(&fh, sizeof fh, 1, f) == 1 && std::fwrite(&bi.bmiHeader, sizeof bi.bmiHeader, 1, f) == 1 &&
         std::fwrite(bits, size, 1, f) == 1;
    std::fclose(f);
  }
  // A bitmap must not be deleted while it is selected into a device context, so the old object
  // goes back first.
  SelectObject(mem, old);
  DeleteObject(dib);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return ok;
}

}  // namespace zl::test
