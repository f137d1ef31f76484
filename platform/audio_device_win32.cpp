// The real audio device on Windows: the waveform-audio output device, given
// the whole ring as one buffer that it plays in an endless loop
// (WHDR_BEGINLOOP | WHDR_ENDLOOP, 0xFFFFFFFF loops) while the mixing thread
// rewrites the blocks it has left. How far it has played is its byte
// position (waveOutGetPosition, TIME_BYTES), read whenever it is asked for.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which it builds on.
#include <mmsystem.h>

#include <cstdio>
#include <string>

#include "platform/audio_device.h"
#include "platform/audio_device_backend.h"

namespace {

HWAVEOUT g_wave_out = nullptr;
WAVEHDR g_wave_header;
// The device's byte count is 32 bits and wraps after 2^32 bytes (about 6.8
// hours at 44100 Hz): the last value read, and the frames counted up to it.
uint32_t g_last_bytes = 0;
uint64_t g_total_bytes = 0;
std::string g_audio_error;

void error_note(const char* what, MMRESULT result) {
  char text[MAXERRORLENGTH] = "";
  if (waveOutGetErrorTextA(result, text, sizeof text) != MMSYSERR_NOERROR || text[0] == '\0') {
    std::snprintf(text, sizeof text, "error %u", static_cast<unsigned>(result));
  }
  g_audio_error = std::string(what) + ": " + text;
}

}  // namespace

bool audio_device_host_open() {
  AudioDevice& d = g_audio_device;
  g_audio_error.clear();
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 2;
  format.nSamplesPerSec = static_cast<DWORD>(d.rate);
  format.nAvgBytesPerSec = static_cast<DWORD>(d.rate) * 4;
  format.nBlockAlign = 4;
  format.wBitsPerSample = 16;
  format.cbSize = 0;
  const MMRESULT opened = waveOutOpen(&g_wave_out, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL);
  if (opened != MMSYSERR_NOERROR) {
    g_wave_out = nullptr;
    error_note("no audio device (waveOutOpen)", opened);
    return false;
  }
  g_last_bytes = 0;
  g_total_bytes = 0;
  g_wave_header = WAVEHDR{};
  // The device only reads the ring; the header's field is not const.
  g_wave_header.lpData = reinterpret_cast<LPSTR>(const_cast<int16_t*>(d.ring));
  g_wave_header.dwBufferLength = static_cast<DWORD>(d.ring_frames) * 4;
  g_wave_header.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
  g_wave_header.dwLoops = 0xFFFFFFFF;
  waveOutPrepareHeader(g_wave_out, &g_wave_header, sizeof g_wave_header);
  const MMRESULT written = waveOutWrite(g_wave_out, &g_wave_header, sizeof g_wave_header);
  if (written != MMSYSERR_NOERROR) {
    error_note("the audio device refused the ring (waveOutWrite)", written);
    waveOutReset(g_wave_out);
    waveOutUnprepareHeader(g_wave_out, &g_wave_header, sizeof g_wave_header);
    waveOutClose(g_wave_out);
    g_wave_out = nullptr;
    return false;
  }
  return true;
}

// Stopped first, then the header handed back: a header still playing cannot
// be unprepared.
void audio_device_host_close() {
  if (g_wave_out == nullptr) return;
  waveOutReset(g_wave_out);
  waveOutUnprepareHeader(g_wave_out, &g_wave_header, sizeof g_wave_header);
  g_wave_header.dwFlags &= ~static_cast<DWORD>(WHDR_PREPARED);
  waveOutClose(g_wave_out);
  g_wave_out = nullptr;
}

void audio_device_host_update() {
  AudioDevice& d = g_audio_device;
  std::lock_guard<std::mutex> hold(d.mutex);
  if (!d.open || d.is_virtual || g_wave_out == nullptr) return;
  MMTIME time{};
  time.wType = TIME_BYTES;
  if (waveOutGetPosition(g_wave_out, &time, sizeof time) != MMSYSERR_NOERROR) return;
  if (time.wType != TIME_BYTES) return;  // the device could not count in bytes
  // Unsigned difference: right across the wrap as well.
  g_total_bytes += static_cast<uint32_t>(time.u.cb - g_last_bytes);
  g_last_bytes = time.u.cb;
  d.played.store(g_total_bytes / 4, std::memory_order_release);
}

const char* audio_device_error() {
  return g_audio_error.c_str();
}

const char* audio_device_stand_in() {
  return "";
}
