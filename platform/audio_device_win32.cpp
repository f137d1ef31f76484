// The real audio device on Windows: the default output endpoint in shared
// mode (the Core Audio client, IAudioClient). The device keeps a queue of its
// own: whenever the played count is asked for, the ring's frames from the
// cursor on are handed to it until it holds kQueueMs of them (at most half
// the ring). The played count is what it has played: the frames handed over
// less those it still holds. So the mixing thread refills a block once it has
// been heard, as with a device that plays the ring itself, and a block is
// heard one ring length after it is mixed, however deep the queue: the song's
// clock keeps its distance to the sound, and the picture with it.
//
// Not the waveform-audio device (which plays the ring in a loop by itself):
// it keeps only 100 ms queued below it, under Wine too (its waveform audio
// feeds a client of fixed 100 ms from a thread of its own), so a process held
// up longer than that, as on a loaded machine, is heard as a gap. Under Wine
// with the other processor busy, the queue here (500 ms) never ran below
// 420 ms; what gaps are left come from below it (Wine's own thread that
// passes the sound on to the sound server).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which they build on.
#include <audioclient.h>
#include <mmdeviceapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/audio_device.h"
#include "platform/audio_device_backend.h"

namespace {

constexpr int32_t kQueueMs = 500;

// The client and what it was opened with. One owner: host_close releases
// whatever host_open got as far as.
struct CoreAudio {
  bool com_joined = false;  // CoInitializeEx succeeded here: CoUninitialize at close
  IMMDeviceEnumerator* enumerator = nullptr;
  IMMDevice* endpoint = nullptr;
  IAudioClient* client = nullptr;
  IAudioRenderClient* render = nullptr;
  bool started = false;
  UINT32 queue_frames = 0;  // what the device is kept holding
  uint64_t handed = 0;      // frames handed over since the open
};

CoreAudio g_core_audio;
std::string g_audio_error;
// QUANDREL_AUDIO_LOG names a file: each hand-over is written to it (the
// millisecond tick, the frames the device held, the frames handed over), to
// see where gaps in the sound come from. Nothing is written without it.
FILE* g_audio_log = nullptr;

void error_note(const char* what, HRESULT result) {
  char text[160];
  std::snprintf(text, sizeof text, "%s (HRESULT 0x%08lX)", what,
                static_cast<unsigned long>(result));
  g_audio_error = text;
}

template <class T>
void com_release(T*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

// Copies frames ring frames from the cursor into out, advancing the cursor.
void ring_take(int16_t* out, int32_t frames) {
  AudioDevice& d = g_audio_device;
  while (frames > 0) {
    const int32_t n = std::min(frames, d.ring_frames - d.cursor);
    std::memcpy(out, d.ring + 2 * static_cast<int64_t>(d.cursor), size_t(n) * 4);
    out += 2 * n;
    d.cursor = d.cursor + n == d.ring_frames ? 0 : d.cursor + n;
    frames -= n;
  }
}

// Hands the device ring frames until it holds its queue, and counts what it
// has played. The caller holds g_audio_device.mutex.
void device_feed() {
  AudioDevice& d = g_audio_device;
  CoreAudio& c = g_core_audio;
  UINT32 held = 0;
  if (c.client == nullptr || FAILED(c.client->GetCurrentPadding(&held))) return;
  UINT32 frames = 0;
  BYTE* data = nullptr;
  if (held < c.queue_frames && SUCCEEDED(c.render->GetBuffer(c.queue_frames - held, &data))) {
    frames = c.queue_frames - held;
    ring_take(reinterpret_cast<int16_t*>(data), static_cast<int32_t>(frames));
    c.render->ReleaseBuffer(frames, 0);
    c.handed += frames;
  }
  // What it holds was handed over last: the rest is played. Never backwards.
  const uint64_t played = c.handed - (frames + held);
  if (played > d.played.load(std::memory_order_relaxed)) {
    d.played.store(played, std::memory_order_release);
  }
  if (g_audio_log != nullptr) {
    std::fprintf(g_audio_log, "%lu %u %u\n", static_cast<unsigned long>(GetTickCount()), held,
                 frames);
  }
}

bool client_initialize(const WAVEFORMATEX& format) {
  CoreAudio& c = g_core_audio;
  constexpr REFERENCE_TIME kQueueTime = REFERENCE_TIME{kQueueMs} * 10000;  // 100 ns units
  HRESULT result =
      c.client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, kQueueTime, 0, &format, nullptr);
  if (result == AUDCLNT_E_UNSUPPORTED_FORMAT) {
    // The system mixes at another rate: it converts ours.
    const DWORD converted =
        AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
    com_release(c.client);
    result = c.endpoint->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                  reinterpret_cast<void**>(&c.client));
    if (SUCCEEDED(result)) {
      result = c.client->Initialize(AUDCLNT_SHAREMODE_SHARED, converted, kQueueTime, 0, &format,
                                    nullptr);
    }
  }
  if (FAILED(result)) {
    error_note("the audio device refused 16-bit stereo at the show's rate (IAudioClient)", result);
    return false;
  }
  return true;
}

bool core_audio_open() {
  AudioDevice& d = g_audio_device;
  CoreAudio& c = g_core_audio;
  const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  c.com_joined = SUCCEEDED(joined);  // RPC_E_CHANGED_MODE: the thread keeps its COM mode
  HRESULT result =
      CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                       __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&c.enumerator));
  if (SUCCEEDED(result))
    result = c.enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &c.endpoint);
  if (FAILED(result)) {
    error_note("no audio device (no default output)", result);
    return false;
  }
  result = c.endpoint->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                reinterpret_cast<void**>(&c.client));
  if (FAILED(result)) {
    error_note("no audio device (IAudioClient)", result);
    return false;
  }
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 2;
  format.nSamplesPerSec = static_cast<DWORD>(d.rate);
  format.nAvgBytesPerSec = static_cast<DWORD>(d.rate) * 4;
  format.nBlockAlign = 4;
  format.wBitsPerSample = 16;
  if (!client_initialize(format)) return false;
  UINT32 buffer_frames = 0;
  result = c.client->GetBufferSize(&buffer_frames);
  if (SUCCEEDED(result)) {
    result =
        c.client->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(&c.render));
  }
  if (FAILED(result)) {
    error_note("the audio device gave no buffer (IAudioRenderClient)", result);
    return false;
  }
  c.queue_frames = std::min(buffer_frames, static_cast<UINT32>(d.ring_frames / 2));
  if (const char* log = std::getenv("QUANDREL_AUDIO_LOG"); log != nullptr && log[0] != '\0') {
    g_audio_log = std::fopen(log, "w");
  }
  {
    // The queue starts full (of the ring's silence), then the device runs.
    std::lock_guard<std::mutex> hold(d.mutex);
    device_feed();
  }
  result = c.client->Start();
  if (FAILED(result)) {
    error_note("the audio device did not start (IAudioClient::Start)", result);
    return false;
  }
  c.started = true;
  return true;
}

}  // namespace

bool audio_device_host_open() {
  g_audio_error.clear();
  if (core_audio_open()) return true;
  audio_device_host_close();
  return false;
}

void audio_device_host_close() {
  CoreAudio& c = g_core_audio;
  if (c.started) c.client->Stop();
  com_release(c.render);
  com_release(c.client);
  com_release(c.endpoint);
  com_release(c.enumerator);
  if (c.com_joined) CoUninitialize();
  c = CoreAudio{};
  if (g_audio_log != nullptr) std::fclose(g_audio_log);
  g_audio_log = nullptr;
}

void audio_device_host_update() {
  AudioDevice& d = g_audio_device;
  std::lock_guard<std::mutex> hold(d.mutex);
  if (!d.open || d.is_virtual) return;
  device_feed();
}

const char* audio_device_error() {
  return g_audio_error.c_str();
}

const char* audio_device_stand_in() {
  return "";
}
