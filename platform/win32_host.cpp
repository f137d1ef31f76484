// The real host on Windows: a Win32 window of the demo's class, DirectDraw 7
// in exclusive full screen with a primary surface and one back buffer, and
// the cursor through USER32.
//
// The window's own procedure turns what Windows says into the platform's
// messages: a close request is queued for the show's procedure (whose default
// handling destroys the window), a paint request marks the update region,
// keys are queued and passed on; everything else gets Windows' default
// handling. The pump peeks every message of the thread and dispatches it,
// with no translation.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which it builds on.
#include <ddraw.h>

#include <mmsystem.h>

#include <cstdio>
#include <cstring>

#include "platform/host.h"

namespace {

struct Win32State {
  HINSTANCE instance;
  IDirectDraw7* ddraw;
  HWND exclusive_window;
  IDirectDrawSurface7* primary;
  IDirectDrawSurface7* back;
  int32_t width;  // the picture
  int32_t height;
  int32_t mode_width;  // the mode set: the picture's, or the nearest larger one
  int32_t mode_height;
  int32_t bits;
};

// Flips at the display's rate. Flip is asked to wait (DDFLIP_WAIT) for a
// flip still pending, so a device that shows flips at its vertical blank
// holds the loop to its rate by itself; a device that flips at once (Wine's
// GDI path, a driver without vertical sync) would flip hundreds of times a
// second, so flips also keep to a schedule of the refresh period, the wait
// done asleep. The schedule runs at the rate the display reports, so on a
// device that paces itself it never holds the loop back for long.
struct FlipPacer {
  int64_t ticks_per_second;  // of the performance counter
  int64_t period;            // one refresh, in counter ticks
  int64_t next;              // when the next flip is due; 0 before the first
  bool timer_raised;         // the system timer was set to 1 ms for the sleeps
};

Win32State g_win32;
FlipPacer g_pacer;
char g_error[256];

void error_set(const char* what, HRESULT result) {
  std::snprintf(g_error, sizeof g_error, "%s failed, 0x%08lx", what,
                static_cast<unsigned long>(result));
}

constexpr int32_t kDefaultRefreshHz = 60;

int64_t counter_now() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

// The refresh rate of the mode just set; 60 when the display does not say
// (0 and 1 stand for the adapter's default) or says something unlikely.
void pacer_start(IDirectDraw7* ddraw) {
  DWORD hz = 0;
  if (FAILED(ddraw->GetMonitorFrequency(&hz)) || hz < 24 || hz > 500) hz = kDefaultRefreshHz;
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  g_pacer.ticks_per_second = frequency.QuadPart;
  g_pacer.period = frequency.QuadPart / static_cast<int64_t>(hz);
  g_pacer.next = 0;
  if (!g_pacer.timer_raised) g_pacer.timer_raised = timeBeginPeriod(1) == TIMERR_NOERROR;
}

void pacer_stop() {
  if (g_pacer.timer_raised) timeEndPeriod(1);
  g_pacer = FlipPacer{};
}

// Sleeps until the next flip is due. A loop that fell more than a period
// behind (a slow frame, the start) starts the schedule again from now
// rather than flipping quickly to catch up.
void pacer_wait() {
  if (g_pacer.period <= 0) return;
  int64_t now = counter_now();
  if (g_pacer.next == 0 || now - g_pacer.next > g_pacer.period) g_pacer.next = now;
  while (now < g_pacer.next) {
    const int64_t ms =
        ((g_pacer.next - now) * 1000 + g_pacer.ticks_per_second - 1) / g_pacer.ticks_per_second;
    Sleep(static_cast<DWORD>(ms));
    now = counter_now();
  }
  g_pacer.next += g_pacer.period;
}

LRESULT CALLBACK host_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  PlatformWindow* w = window_from_native(hwnd);
  if (w == nullptr) return DefWindowProcA(hwnd, message, wparam, lparam);
  switch (message) {
    case WM_CLOSE:
      // Not destroyed here: the show's procedure decides (by default it destroys).
      window_post_message(w, kMessageClose, 0, 0);
      return 0;
    case WM_DESTROY:
      // The platform's destroy notification was sent before DestroyWindow.
      return 0;
    case WM_PAINT: {
      RECT rect;
      if (GetUpdateRect(hwnd, &rect, FALSE) != 0) {
        PAINTSTRUCT paint;
        BeginPaint(hwnd, &paint);
        EndPaint(hwnd, &paint);
        window_invalidate(w);
      }
      return 0;
    }
    case WM_KEYDOWN:
    case WM_KEYUP:
      window_post_message(w, message == WM_KEYDOWN ? kMessageKeyDown : kMessageKeyUp,
                          static_cast<uint64_t>(wparam), 0);
      return DefWindowProcA(hwnd, message, wparam, lparam);
    default: return DefWindowProcA(hwnd, message, wparam, lparam);
  }
}

// Registered on first use; a class that is there already is used as it is.
bool class_register(const char* name) {
  WNDCLASSA window_class{};
  window_class.style = CS_VREDRAW | CS_HREDRAW | CS_OWNDC;
  window_class.lpfnWndProc = host_window_proc;
  window_class.hInstance = g_win32.instance;
  window_class.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  window_class.lpszClassName = name;
  if (RegisterClassA(&window_class) != 0) return true;
  return GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

bool win32_window_create(PlatformWindow* window, const char* title) {
  if (g_win32.instance == nullptr) g_win32.instance = GetModuleHandleA(nullptr);
  const char* class_name = window->class_name != nullptr ? window->class_name : "Quandrel";
  if (!class_register(class_name)) {
    error_set("RegisterClassA", HRESULT_FROM_WIN32(GetLastError()));
    return false;
  }
  HWND hwnd = CreateWindowExA(0, class_name, title, WS_OVERLAPPEDWINDOW, 0, 0, CW_USEDEFAULT,
                              CW_USEDEFAULT, nullptr, nullptr, g_win32.instance, nullptr);
  if (hwnd == nullptr) {
    error_set("CreateWindowExA", HRESULT_FROM_WIN32(GetLastError()));
    return false;
  }
  window->native = hwnd;
  return true;
}

// The show command the process was started with, as a GUI program gets it.
void win32_window_show(PlatformWindow* window) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  GetStartupInfoA(&startup);
  const int show =
      (startup.dwFlags & STARTF_USESHOWWINDOW) != 0 ? startup.wShowWindow : SW_SHOWDEFAULT;
  ShowWindow(static_cast<HWND>(window->native), show);
}

void win32_window_destroy(PlatformWindow* window) {
  HWND hwnd = static_cast<HWND>(window->native);
  window->native = nullptr;  // its last messages take the default path
  DestroyWindow(hwnd);
}

void win32_events_poll() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE) != 0) DispatchMessageA(&message);
}

void win32_message_taken(const WindowMessage*) {}

void win32_cursor_set_visible(bool visible) {
  if (visible) {
    while (ShowCursor(TRUE) < 0) {
    }
  } else {
    while (ShowCursor(FALSE) >= 0) {
    }
  }
}

// A pixel of the picture; in a larger mode the picture sits in the middle.
void win32_cursor_set_position(int32_t x, int32_t y) {
  SetCursorPos((g_win32.mode_width - g_win32.width) / 2 + x,
               (g_win32.mode_height - g_win32.height) / 2 + y);
}

void win32_wait_ms(int32_t ms) {
  if (ms > 0) Sleep(static_cast<DWORD>(ms));
}

bool win32_display_create(DisplayDevice*) {
  void* ddraw = nullptr;
  const HRESULT result = DirectDrawCreateEx(nullptr, &ddraw, IID_IDirectDraw7, nullptr);
  if (FAILED(result)) {
    error_set("DirectDrawCreateEx", result);
    return false;
  }
  g_win32.ddraw = static_cast<IDirectDraw7*>(ddraw);
  return true;
}

bool win32_display_set_exclusive(DisplayDevice*, PlatformWindow* window) {
  HWND hwnd = static_cast<HWND>(window->native);
  const HRESULT result = g_win32.ddraw->SetCooperativeLevel(
      hwnd, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN | DDSCL_ALLOWREBOOT);
  if (FAILED(result)) {
    error_set("SetCooperativeLevel (exclusive full screen)", result);
    return false;
  }
  g_win32.exclusive_window = hwnd;
  return true;
}

struct ModeSearch {
  int32_t width, height, bits;
  int32_t best_width, best_height;
};

// The smallest listed mode of the same depth that holds the picture.
HRESULT CALLBACK mode_consider(LPDDSURFACEDESC2 desc, LPVOID context) {
  auto* search = static_cast<ModeSearch*>(context);
  const auto w = static_cast<int32_t>(desc->dwWidth);
  const auto h = static_cast<int32_t>(desc->dwHeight);
  if (static_cast<int32_t>(desc->ddpfPixelFormat.dwRGBBitCount) != search->bits) {
    return DDENUMRET_OK;
  }
  if (w < search->width || h < search->height) return DDENUMRET_OK;
  const int64_t area = int64_t{w} * h;
  if (search->best_width == 0 || area < int64_t{search->best_width} * search->best_height) {
    search->best_width = w;
    search->best_height = h;
  }
  return DDENUMRET_OK;
}

// 320x240 is rare on today's adapters: when the mode is refused, the nearest
// larger mode of the same depth that the adapter lists is taken instead, and
// the picture is shown unscaled in its middle, with black around it.
bool win32_display_set_mode(DisplayDevice*, int32_t width, int32_t height, int32_t bits) {
  g_win32.width = width;
  g_win32.height = height;
  g_win32.bits = bits;
  HRESULT result = g_win32.ddraw->SetDisplayMode(
      static_cast<DWORD>(width), static_cast<DWORD>(height), static_cast<DWORD>(bits), 0, 0);
  if (SUCCEEDED(result)) {
    g_win32.mode_width = width;
    g_win32.mode_height = height;
    pacer_start(g_win32.ddraw);
    return true;
  }
  ModeSearch search{width, height, bits, 0, 0};
  g_win32.ddraw->EnumDisplayModes(0, nullptr, &search, mode_consider);
  if (search.best_width == 0) {
    error_set("SetDisplayMode (and no larger mode of that depth is listed)", result);
    return false;
  }
  result = g_win32.ddraw->SetDisplayMode(static_cast<DWORD>(search.best_width),
                                         static_cast<DWORD>(search.best_height),
                                         static_cast<DWORD>(bits), 0, 0);
  if (FAILED(result)) {
    error_set("SetDisplayMode", result);
    return false;
  }
  g_win32.mode_width = search.best_width;
  g_win32.mode_height = search.best_height;
  pacer_start(g_win32.ddraw);
  return true;
}

// The window as the exclusive mode wants it: no frame, covering the mode,
// before the surfaces are made. Under Wine a window that kept its frame got
// a picture displaced in the window's surface after another DirectDraw
// program had run.
void window_cover_mode() {
  HWND hwnd = g_win32.exclusive_window;
  if (hwnd == nullptr) return;
  SetWindowLongPtrA(hwnd, GWL_STYLE, WS_POPUP | WS_VISIBLE);
  SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, g_win32.mode_width, g_win32.mode_height,
               SWP_FRAMECHANGED | SWP_SHOWWINDOW);
}

bool win32_chain_create(DisplayDevice*, Surface* primary, Surface* back) {
  window_cover_mode();
  DDSURFACEDESC2 desc{};
  desc.dwSize = sizeof desc;
  desc.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
  desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX;
  desc.dwBackBufferCount = 1;
  const HRESULT result = g_win32.ddraw->CreateSurface(&desc, &g_win32.primary, nullptr);
  if (FAILED(result)) {
    error_set("CreateSurface (primary with one back buffer)", result);
    return false;
  }
  primary->native = g_win32.primary;
  back->native = nullptr;  // found by chain_find_back
  return true;
}

bool win32_chain_find_back(Surface* primary) {
  DDSCAPS2 caps{};
  caps.dwCaps = DDSCAPS_BACKBUFFER;
  const HRESULT result = g_win32.primary->GetAttachedSurface(&caps, &g_win32.back);
  if (FAILED(result)) {
    error_set("GetAttachedSurface (back buffer)", result);
    return false;
  }
  primary->back->native = g_win32.back;
  return true;
}

bool win32_surface_restore(Surface*);

// A lost back buffer cannot be locked, so no flip would ever report the
// loss: the lock itself restores the surfaces and tries once more. While the
// show is not the active program the restore fails and the frame is dropped;
// the first frame after it comes back is shown again.
bool win32_surface_lock(Surface* surface, SurfaceLock* lock) {
  auto* native = static_cast<IDirectDrawSurface7*>(surface->native);
  if (native == nullptr) return false;
  DDSURFACEDESC2 desc{};
  desc.dwSize = sizeof desc;
  HRESULT result = native->Lock(nullptr, &desc, DDLOCK_WAIT | DDLOCK_WRITEONLY, nullptr);
  if (result == DDERR_SURFACELOST && win32_surface_restore(surface)) {
    result = native->Lock(nullptr, &desc, DDLOCK_WAIT | DDLOCK_WRITEONLY, nullptr);
  }
  if (FAILED(result)) return false;
  auto* pixels = static_cast<uint8_t*>(desc.lpSurface);
  const int32_t pitch = static_cast<int32_t>(desc.lPitch);
  const int32_t left = (g_win32.mode_width - g_win32.width) / 2;
  const int32_t top = (g_win32.mode_height - g_win32.height) / 2;
  if (left > 0 || top > 0) {
    // A larger mode: black around the picture, which the caller then writes.
    for (int32_t row = 0; row < g_win32.mode_height; ++row) {
      std::memset(pixels + static_cast<ptrdiff_t>(row) * pitch, 0,
                  static_cast<size_t>(g_win32.mode_width) * 4);
    }
  }
  lock->pixels = pixels + static_cast<ptrdiff_t>(top) * pitch + left * 4;
  lock->pitch = pitch;
  return true;
}

bool win32_surface_unlock(Surface* surface) {
  auto* native = static_cast<IDirectDrawSurface7*>(surface->native);
  return native != nullptr && SUCCEEDED(native->Unlock(nullptr));
}

FlipResult win32_surface_flip(Surface* primary) {
  auto* native = static_cast<IDirectDrawSurface7*>(primary->native);
  if (native == nullptr) return FlipResult::kError;
  pacer_wait();
  const HRESULT result = native->Flip(nullptr, DDFLIP_WAIT);
  if (result == DD_OK) return FlipResult::kOk;
  if (result == DDERR_SURFACELOST) return FlipResult::kSurfaceLost;
  if (result == DDERR_WASSTILLDRAWING) return FlipResult::kStillDrawing;
  return FlipResult::kError;
}

// Every surface of the DirectDraw object comes back at once. When the mode
// was changed under the show (another program took the screen), it is set
// again first.
bool win32_surface_restore(Surface*) {
  if (g_win32.ddraw == nullptr) return false;
  HRESULT result = g_win32.ddraw->RestoreAllSurfaces();
  if (result == DDERR_WRONGMODE) {
    g_win32.ddraw->SetDisplayMode(static_cast<DWORD>(g_win32.mode_width),
                                  static_cast<DWORD>(g_win32.mode_height),
                                  static_cast<DWORD>(g_win32.bits), 0, 0);
    result = g_win32.ddraw->RestoreAllSurfaces();
  }
  return SUCCEEDED(result);
}

// The back buffer belongs to the chain and goes with the primary surface.
void win32_chain_release(Surface* primary) {
  if (g_win32.primary != nullptr) g_win32.primary->Release();
  g_win32.primary = nullptr;
  g_win32.back = nullptr;
  primary->native = nullptr;
  if (primary->back != nullptr) primary->back->native = nullptr;
}

// Releasing the DirectDraw object gives up the exclusive mode and puts the
// desktop's mode back.
void win32_display_release(DisplayDevice*) {
  if (g_win32.ddraw != nullptr) g_win32.ddraw->Release();
  g_win32.ddraw = nullptr;
  g_win32.exclusive_window = nullptr;
  pacer_stop();
}

void win32_shutdown() {
  g_win32 = Win32State{};
}

const char* win32_error() {
  return g_error;
}

}  // namespace

const HostOps kWin32Host = {
    .window_create = win32_window_create,
    .window_show = win32_window_show,
    .window_destroy = win32_window_destroy,
    .events_poll = win32_events_poll,
    .message_taken = win32_message_taken,
    .cursor_set_visible = win32_cursor_set_visible,
    .cursor_set_position = win32_cursor_set_position,
    .wait_ms = win32_wait_ms,
    .display_create = win32_display_create,
    .display_set_exclusive = win32_display_set_exclusive,
    .display_set_mode = win32_display_set_mode,
    .chain_create = win32_chain_create,
    .chain_find_back = win32_chain_find_back,
    .surface_lock = win32_surface_lock,
    .surface_unlock = win32_surface_unlock,
    .surface_flip = win32_surface_flip,
    .surface_restore = win32_surface_restore,
    .chain_release = win32_chain_release,
    .display_release = win32_display_release,
    .shutdown = win32_shutdown,
    .error = win32_error,
};
