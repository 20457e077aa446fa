// Test-only driver for an installer's windows under wine's null display driver, where nobody can
// click. Each argument NEEDLE=ID waits (up to 60 s) for a visible top-level window that holds a
// child whose text contains NEEDLE, prints that window's texts, then clicks its button ID;
// NEEDLE=uncheck clears the check box whose text contains NEEDLE instead.
// Exit code: 0 when every step was done, 1 when a window or button did not come.

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

struct Search {
  const wchar_t* needle;
  HWND found;
  HWND child;
};

static BOOL CALLBACK child_has_needle(HWND child, LPARAM data) {
  struct Search* search = (struct Search*)data;
  wchar_t text[2048];
  if (GetWindowTextW(child, text, 2048) > 0 && wcsstr(text, search->needle)) {
    search->found = child;
    return FALSE;
  }
  return TRUE;
}

static BOOL CALLBACK top_has_needle(HWND window, LPARAM data) {
  struct Search* search = (struct Search*)data;
  if (!IsWindowVisible(window)) return TRUE;
  struct Search inner = {search->needle, NULL, NULL};
  EnumChildWindows(window, child_has_needle, (LPARAM)&inner);
  if (inner.found) {
    search->found = window;
    search->child = inner.found;
    return FALSE;
  }
  return TRUE;
}

static void print_utf8(const wchar_t* text) {
  char bytes[8192];
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof bytes, NULL, NULL);
  if (n > 0) printf("%s\n", bytes);
}

static BOOL CALLBACK print_child(HWND child, LPARAM unused) {
  (void)unused;
  wchar_t text[2048];
  if (IsWindowVisible(child) && GetWindowTextW(child, text, 2048) > 0) print_utf8(text);
  return TRUE;
}

// The button with `id` among the window's descendants (wizard pages nest one dialog deeper).
static HWND find_button(HWND window, int id) {
  HWND button = GetDlgItem(window, id);
  if (button) return button;
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if ((button = GetDlgItem(child, id))) return button;
  }
  return NULL;
}

int wmain(int argc, wchar_t** argv) {
  for (int i = 1; i < argc; ++i) {
    wchar_t* step = argv[i];
    wchar_t* equals = wcsrchr(step, L'=');
    if (!equals) return 2;
    *equals = L'\0';
    const int uncheck = wcscmp(equals + 1, L"uncheck") == 0;
    const int id = _wtoi(equals + 1);
    struct Search search = {step, NULL, NULL};
    for (int tries = 0; tries < 600 && !search.found; ++tries) {
      EnumWindows(top_has_needle, (LPARAM)&search);
      if (!search.found) Sleep(100);
    }
    if (!search.found) {
      fwprintf(stderr, L"no window with the text asked for in step %d\n", i);
      return 1;
    }
    Sleep(300);  // let the page finish drawing its controls
    printf("-- step %d\n", i);
    EnumChildWindows(search.found, print_child, 0);
    fflush(stdout);
    if (uncheck) {
      SendMessageW(search.child, BM_SETCHECK, BST_UNCHECKED, 0);
      continue;
    }
    HWND button = find_button(search.found, id);
    if (!button) {
      fwprintf(stderr, L"no button %d in step %d\n", id, i);
      return 1;
    }
    // The click as the button's parent receives it, without a mouse.
    PostMessageW(GetParent(button), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)button);
  }
  return 0;
}
