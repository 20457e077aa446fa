// Reads and pokes top-level X11 windows for the desktop tests, the way a window manager or a
// user would see them:
//   x11_probe find TITLE       ids of the top-level windows whose _NET_WM_NAME is exactly TITLE
//   x11_probe state ID         "mapped|unmapped X Y WIDTH HEIGHT" of the client area
//   x11_probe minsize ID       the minimum size the window asks for, "WIDTH HEIGHT"
//   x11_probe close ID         sends the window manager's close request (WM_DELETE_WINDOW)

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string net_wm_name(Display* d, Window w) {
  Atom name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    out.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return out;
}

int find(Display* d, const char* title) {
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n);
  int found = 0;
  for (unsigned int i = 0; i < n; ++i) {
    if (net_wm_name(d, children[i]) == title) {
      std::printf("%lu\n", children[i]);
      ++found;
    }
  }
  if (children) XFree(children);
  return found ? 0 : 1;
}

int state(Display* d, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a)) return 1;
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  std::printf("%s %d %d %d %d\n", a.map_state == IsViewable ? "mapped" : "unmapped", x, y, a.width,
              a.height);
  return 0;
}

int minsize(Display* d, Window w) {
  XSizeHints hints;
  long supplied = 0;
  if (!XGetWMNormalHints(d, w, &hints, &supplied) || !(hints.flags & PMinSize)) return 1;
  std::printf("%d %d\n", hints.min_width, hints.min_height);
  return 0;
}

int close_request(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XFlush(d);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: x11_probe find TITLE | state ID | minsize ID | close ID\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "x11_probe: cannot open display\n");
    return 2;
  }
  const std::string what = argv[1];
  int rc = 2;
  if (what == "find") {
    rc = find(d, argv[2]);
  } else {
    Window w = std::strtoul(argv[2], nullptr, 0);
    if (what == "state") rc = state(d, w);
    if (what == "minsize") rc = minsize(d, w);
    if (what == "close") rc = close_request(d, w);
  }
  XCloseDisplay(d);
  return rc;
}
