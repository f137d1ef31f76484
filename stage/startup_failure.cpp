#include "stage/startup_failure.h"

#include <cstring>

const char* g_startup_failure = nullptr;
const char* g_startup_detail = "";

namespace {

char g_detail[256];

}  // namespace

bool startup_failed(const char* what, const char* detail) {
  g_startup_failure = what;
  std::strncpy(g_detail, detail != nullptr ? detail : "", sizeof(g_detail) - 1);
  g_detail[sizeof(g_detail) - 1] = '\0';
  g_startup_detail = g_detail;
  return false;
}
