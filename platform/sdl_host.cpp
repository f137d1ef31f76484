// The real host: SDL2. The window covers the screen at the desktop's
// resolution (no mode switch), and the 320x240 picture is shown in the middle
// at the largest whole-number scale that fits, pixels kept square and sharp,
// with black around it. The back buffer is a streaming texture; a flip draws
// it and presents, in step with the display's refresh where the driver can.

#include <SDL.h>
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/clock.h"
#include "platform/host.h"
#include "platform/library_chatter.h"

namespace {

// Set by the terminal's interrupt (and a polite kill); turned into a close
// request by the next poll on the main thread. Nothing else is safe to do in
// a signal handler.
std::atomic<int32_t> g_interrupted{0};
static_assert(std::atomic<int32_t>::is_always_lock_free);

struct SdlState {
  bool video_up;
  SDL_Window* screen_window;  // the window that owns the screen
  SDL_Renderer* renderer;
  SDL_Texture* texture;  // the back buffer
  Surface* primary;      // the chain that shows it
  int32_t width;
  int32_t height;
};

SdlState g_sdl;

void on_interrupt(int) {
  g_interrupted.store(1);
}

// Xlib's answer to a lost connection (the window killed, the X server gone) is
// to end the process from inside whatever call noticed it, running exit()'s
// clean-up under a mixing thread that still runs. There is no way back into
// the show from there, so the process ends at once, the way a failed start
// ends: status -1 and one line saying why, with nothing torn down under the
// threads' feet.
int on_display_lost(Display*) {
  const char* program = program_invocation_short_name;
  const char* text = ": the display was lost (the connection to the X server closed)\n";
  const int fd = chatter_report_fd();
  ssize_t ignored = write(fd, program, std::strlen(program));
  ignored = write(fd, text, std::strlen(text));
  (void)ignored;
  _exit(255);
}

// Xlib comes into the process with SDL; the handler is set in that copy,
// found without loading anything new, before SDL opens the connection: a
// display lost while the window is still being made ends the same way.
void display_loss_watch() {
  void* xlib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (xlib == nullptr) return;
  using SetHandler = XIOErrorHandler (*)(XIOErrorHandler);
  auto set_handler = reinterpret_cast<SetHandler>(dlsym(xlib, "XSetIOErrorHandler"));
  if (set_handler != nullptr) set_handler(on_display_lost);
  dlclose(xlib);  // SDL's own reference keeps it loaded
}

bool video_start() {
  if (g_sdl.video_up) return true;
  // Our own handlers below see the interrupt; SDL need not install its own.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // The picture is drawn in software and scaled by whole numbers: SDL's own
  // software renderer does that, and the window's pixels go to the X server
  // as an image. No GL library comes in: the GL drivers do not survive a
  // display that goes away while they start.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  display_loss_watch();
  // A write to a server that has gone fails and reaches the handler above,
  // instead of ending the process by the signal.
  std::signal(SIGPIPE, SIG_IGN);
  {
    const ChatterMute mute;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  }
  // With no desktop to show on, SDL falls back to drivers that draw nowhere;
  // a show nobody can see is no show, unless such a driver was asked for by name.
  const char* driver = SDL_GetCurrentVideoDriver();
  const bool invisible =
      driver == nullptr || SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0;
  if (invisible && SDL_getenv("SDL_VIDEODRIVER") == nullptr) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_SetError("no X11 or Wayland desktop found; is DISPLAY set?");
    return false;
  }
  g_sdl.video_up = true;
  struct sigaction action = {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  return true;
}

bool sdl_window_create(PlatformWindow* window, const char* title) {
  // The window's class names it to the window manager (WM_CLASS), as the
  // class does on Windows. SDL takes it once, when the display opens; a
  // class the user set in the environment stands.
  if (!g_sdl.video_up) setenv("SDL_VIDEO_X11_WMCLASS", window->class_name, 0);
  if (!video_start()) return false;
  // Made as large as the screen from the start: without a window manager to
  // honour the full-screen request, it covers the screen all the same.
  SDL_Rect bounds = {0, 0, 640, 480};
  SDL_GetDisplayBounds(0, &bounds);
  const Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE;
  SDL_Window* native = SDL_CreateWindow(title, bounds.x, bounds.y, bounds.w, bounds.h, flags);
  if (native == nullptr) return false;
  window->native = native;
  return true;
}

void sdl_window_show(PlatformWindow* window) {
  SDL_ShowWindow(static_cast<SDL_Window*>(window->native));
}

// The host window stays until the library shuts down: the renderer of the
// display may still be drawing into it. Out of sight is gone enough.
void sdl_window_destroy(PlatformWindow* window) {
  SDL_HideWindow(static_cast<SDL_Window*>(window->native));
}

// The renderer's device was reset: the texture's memory is gone.
void surfaces_mark_lost() {
  if (g_sdl.primary != nullptr) g_sdl.primary->lost = true;
}

void sdl_events_poll() {
  if (g_interrupted.exchange(0) != 0) window_post_to_all(kMessageClose);
  if (!g_sdl.video_up) return;
  SDL_Event event;
  while (SDL_PollEvent(&event) != 0) {
    switch (event.type) {
      case SDL_QUIT: window_post_to_all(kMessageClose); break;
      case SDL_WINDOWEVENT: {
        PlatformWindow* w = window_from_native(SDL_GetWindowFromID(event.window.windowID));
        if (w == nullptr) break;
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
          window_post_message(w, kMessageClose, 0, 0);
        } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED) {
          window_invalidate(w);
        }
        break;
      }
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        PlatformWindow* w = window_from_native(SDL_GetWindowFromID(event.key.windowID));
        const uint32_t message = event.type == SDL_KEYDOWN ? kMessageKeyDown : kMessageKeyUp;
        window_post_message(w, message, static_cast<uint64_t>(event.key.keysym.sym), 0);
        break;
      }
      case SDL_RENDER_DEVICE_RESET: surfaces_mark_lost(); break;
      default: break;
    }
  }
}

void sdl_message_taken(const WindowMessage*) {}

void sdl_cursor_set_visible(bool visible) {
  if (video_start()) SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
}

// A pixel of the picture is found in the window through the renderer's scale.
void sdl_cursor_set_position(int32_t x, int32_t y) {
  if (g_sdl.screen_window == nullptr) return;
  int window_x = x;
  int window_y = y;
  if (g_sdl.renderer != nullptr) {
    SDL_RenderLogicalToWindow(g_sdl.renderer, static_cast<float>(x) + 0.5f,
                              static_cast<float>(y) + 0.5f, &window_x, &window_y);
  }
  SDL_WarpMouseInWindow(g_sdl.screen_window, window_x, window_y);
}

void sdl_wait_ms(int32_t ms) {
  platform_sleep_ms(ms);
}

bool sdl_display_create(DisplayDevice*) {
  return video_start() && SDL_GetNumVideoDisplays() > 0;
}

// Exclusive mode: the window covers its display at the desktop's resolution.
bool sdl_display_set_exclusive(DisplayDevice*, PlatformWindow* window) {
  auto* native = static_cast<SDL_Window*>(window->native);
  if (SDL_SetWindowFullscreen(native, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) return false;
  SDL_RaiseWindow(native);
  g_sdl.screen_window = native;
  return true;
}

SDL_Renderer* renderer_create(SDL_Window* window) {
  return SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE | SDL_RENDERER_PRESENTVSYNC);
}

// The picture mode: a renderer that scales width x height to the screen by
// the largest whole number that fits, centred, nearest neighbour.
bool sdl_display_set_mode(DisplayDevice*, int32_t width, int32_t height, int32_t bits) {
  if (bits != 32 || g_sdl.screen_window == nullptr) return false;
  SDL_DisplayMode desktop;
  const int index = SDL_GetWindowDisplayIndex(g_sdl.screen_window);
  if (index < 0 || SDL_GetDesktopDisplayMode(index, &desktop) != 0) return false;
  if (desktop.w < width || desktop.h < height) {
    SDL_SetError("the screen is smaller than %dx%d", width, height);
    return false;
  }
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  if (g_sdl.renderer == nullptr) g_sdl.renderer = renderer_create(g_sdl.screen_window);
  if (g_sdl.renderer == nullptr) return false;
  if (SDL_RenderSetLogicalSize(g_sdl.renderer, width, height) != 0 ||
      SDL_RenderSetIntegerScale(g_sdl.renderer, SDL_TRUE) != 0) {
    return false;
  }
  g_sdl.width = width;
  g_sdl.height = height;
  return true;
}

// 0x00RRGGBB words in the machine's byte order, the top byte ignored.
SDL_Texture* texture_create() {
  return SDL_CreateTexture(g_sdl.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                           g_sdl.width, g_sdl.height);
}

bool sdl_chain_create(DisplayDevice*, Surface* primary, Surface* back) {
  if (g_sdl.renderer == nullptr) return false;
  g_sdl.texture = texture_create();
  if (g_sdl.texture == nullptr) return false;
  primary->native = g_sdl.texture;
  back->native = g_sdl.texture;
  g_sdl.primary = primary;
  return true;
}

bool sdl_chain_find_back(Surface*) {
  return g_sdl.texture != nullptr;
}

bool sdl_surface_lock(Surface* surface, SurfaceLock* lock) {
  if (!surface->is_back || g_sdl.texture == nullptr) return false;
  void* pixels = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(g_sdl.texture, nullptr, &pixels, &pitch) != 0) return false;
  lock->pixels = static_cast<uint8_t*>(pixels);
  lock->pitch = pitch;
  return true;
}

bool sdl_surface_unlock(Surface* surface) {
  if (!surface->is_back || g_sdl.texture == nullptr) return false;
  SDL_UnlockTexture(g_sdl.texture);
  return true;
}

// The renderer reports a lost device by an event; the flip after it answers
// "lost" once, and the restore that follows makes the texture again.
FlipResult sdl_surface_flip(Surface* primary) {
  if (primary->lost) return FlipResult::kSurfaceLost;
  if (g_sdl.renderer == nullptr || g_sdl.texture == nullptr) return FlipResult::kError;
  SDL_SetRenderDrawColor(g_sdl.renderer, 0, 0, 0, 255);
  if (SDL_RenderClear(g_sdl.renderer) != 0 ||
      SDL_RenderCopy(g_sdl.renderer, g_sdl.texture, nullptr, nullptr) != 0) {
    return FlipResult::kError;
  }
  SDL_RenderPresent(g_sdl.renderer);
  return FlipResult::kOk;
}

bool sdl_surface_restore(Surface* surface) {
  Surface* primary = surface->is_back ? surface->device->chain : surface;
  if (primary == nullptr) return false;
  if (!primary->lost) return true;
  if (g_sdl.texture != nullptr) SDL_DestroyTexture(g_sdl.texture);
  g_sdl.texture = texture_create();
  primary->native = g_sdl.texture;
  primary->back->native = g_sdl.texture;
  primary->lost = g_sdl.texture == nullptr;
  return !primary->lost;
}

void sdl_chain_release(Surface*) {
  if (g_sdl.texture != nullptr) SDL_DestroyTexture(g_sdl.texture);
  g_sdl.texture = nullptr;
  g_sdl.primary = nullptr;
}

// Gives the screen back: the renderer goes and the window leaves full screen.
void sdl_display_release(DisplayDevice*) {
  if (g_sdl.renderer != nullptr) SDL_DestroyRenderer(g_sdl.renderer);
  g_sdl.renderer = nullptr;
  if (g_sdl.screen_window != nullptr) SDL_SetWindowFullscreen(g_sdl.screen_window, 0);
  g_sdl.screen_window = nullptr;
}

void sdl_shutdown() {
  if (g_sdl.video_up) {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
  }
  SDL_Quit();
  g_sdl = SdlState{};
}

const char* sdl_error() {
  return SDL_GetError();
}

}  // namespace

const HostOps kSdlHost = {
    .window_create = sdl_window_create,
    .window_show = sdl_window_show,
    .window_destroy = sdl_window_destroy,
    .events_poll = sdl_events_poll,
    .message_taken = sdl_message_taken,
    .cursor_set_visible = sdl_cursor_set_visible,
    .cursor_set_position = sdl_cursor_set_position,
    .wait_ms = sdl_wait_ms,
    .display_create = sdl_display_create,
    .display_set_exclusive = sdl_display_set_exclusive,
    .display_set_mode = sdl_display_set_mode,
    .chain_create = sdl_chain_create,
    .chain_find_back = sdl_chain_find_back,
    .surface_lock = sdl_surface_lock,
    .surface_unlock = sdl_surface_unlock,
    .surface_flip = sdl_surface_flip,
    .surface_restore = sdl_surface_restore,
    .chain_release = sdl_chain_release,
    .display_release = sdl_display_release,
    .shutdown = sdl_shutdown,
    .error = sdl_error,
};
