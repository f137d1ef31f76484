// A small X11 client for the end-to-end tests of the real show:
//   x11_window_tool wait TITLE TIMEOUT_MS  waits until a viewable top-level window
//                                          with this title covers the screen
//   x11_window_tool parked TITLE TIMEOUT_MS  waits until, besides, the pointer
//                                          rests on the bottom-left pixel of the
//                                          picture shown in it (the show hides the
//                                          cursor there once its display is open)
//   x11_window_tool close TITLE            asks it to close, as a window manager
//                                          would (WM_DELETE_WINDOW)
//   x11_window_tool kill TITLE             cuts its client's connection to the
//                                          server, as xkill does
// Exit code 0 on success, 1 otherwise, with one line saying why.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

Window window_find(Display* display, const char* title) {
  Window root_return = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count) ==
      0) {
    return 0;
  }
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
      if (std::strcmp(name, title) == 0) found = children[i];
      XFree(name);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

bool window_covers_screen(Display* display, Window window) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, window, &attributes) == 0) return false;
  if (attributes.map_state != IsViewable) return false;
  const Screen* screen = DefaultScreenOfDisplay(display);
  return attributes.x == 0 && attributes.y == 0 && attributes.width == WidthOfScreen(screen) &&
         attributes.height == HeightOfScreen(screen);
}

int tool_wait(Display* display, const char* title, long timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < deadline) {
    const Window window = window_find(display, title);
    if (window != 0 && window_covers_screen(display, window)) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::fprintf(stderr, "x11_window_tool: no window \"%s\" covering the screen within %ld ms\n",
               title, timeout_ms);
  return 1;
}

// The picture (320x240) is shown at the largest whole-number scale that fits
// the window, centred; the pointer's place is taken relative to the window.
bool pointer_on_bottom_left_pixel(Display* display, Window window) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, window, &attributes) == 0) return false;
  Window root = 0;
  Window child = 0;
  int root_x = 0;
  int root_y = 0;
  int x = 0;
  int y = 0;
  unsigned int mask = 0;
  if (XQueryPointer(display, window, &root, &child, &root_x, &root_y, &x, &y, &mask) == 0) {
    return false;
  }
  int scale = attributes.width / 320;
  if (attributes.height / 240 < scale) scale = attributes.height / 240;
  if (scale < 1) return false;
  const int left = (attributes.width - 320 * scale) / 2;
  const int top = (attributes.height - 240 * scale) / 2 + 239 * scale;
  return x >= left && x < left + scale && y >= top && y < top + scale;
}

int tool_parked(Display* display, const char* title, long timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < deadline) {
    const Window window = window_find(display, title);
    if (window != 0 && window_covers_screen(display, window) &&
        pointer_on_bottom_left_pixel(display, window)) {
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::fprintf(
      stderr,
      "x11_window_tool: the pointer was not parked on the picture in \"%s\" within %ld ms\n", title,
      timeout_ms);
  return 1;
}

int tool_close(Display* display, const char* title) {
  const Window window = window_find(display, title);
  if (window == 0) {
    std::fprintf(stderr, "x11_window_tool: no window \"%s\"\n", title);
    return 1;
  }
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
  return 0;
}

int tool_kill(Display* display, const char* title) {
  const Window window = window_find(display, title);
  if (window == 0) {
    std::fprintf(stderr, "x11_window_tool: no window \"%s\"\n", title);
    return 1;
  }
  XKillClient(display, window);
  XSync(display, False);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: x11_window_tool wait|parked TITLE TIMEOUT_MS | close|kill TITLE\n");
    return 1;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "x11_window_tool: cannot open the X display\n");
    return 1;
  }
  // A window may go between finding it and asking about it (the show's host
  // makes its window again when the display opens): such a request just fails.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  int result = 1;
  if (std::strcmp(argv[1], "wait") == 0 && argc == 4) {
    result = tool_wait(display, argv[2], std::strtol(argv[3], nullptr, 10));
  } else if (std::strcmp(argv[1], "parked") == 0 && argc == 4) {
    result = tool_parked(display, argv[2], std::strtol(argv[3], nullptr, 10));
  } else if (std::strcmp(argv[1], "close") == 0) {
    result = tool_close(display, argv[2]);
  } else if (std::strcmp(argv[1], "kill") == 0) {
    result = tool_kill(display, argv[2]);
  } else {
    std::fprintf(stderr, "x11_window_tool: unknown command %s\n", argv[1]);
  }
  XCloseDisplay(display);
  return result;
}
