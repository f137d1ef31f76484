/*
 * Keeps why start-up failed for the single line the process prints: the failure's words are kept
 * by pointer, while the detail and advice are copied into 256-byte buffers.
 */
#include "stage/startup_failure.h"

#include <cstring>

const char* g_startup_failure = nullptr;
const char* g_startup_detail = "";
const char* g_startup_advice = "";

namespace {

char g_detail[256];
char g_advice[256];

}  // namespace

void startup_advise(const char* advice) {
  std::strncpy(g_advice, advice != nullptr ? advice : "", sizeof(g_advice) - 1);
  g_advice[sizeof(g_advice) - 1] = '\0';
  g_startup_advice = g_advice;
}

bool startup_failed(const char* what, const char* detail) {
  g_startup_failure = what;
  // Longer text is cut to 255 characters, and the next line ends it with a terminator.
  std::strncpy(g_detail, detail != nullptr ? detail : "", sizeof(g_detail) - 1);
  g_detail[sizeof(g_detail) - 1] = '\0';
  g_startup_detail = g_detail;
  return false;
}
