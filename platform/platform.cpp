#include "platform/platform.h"

#include "platform/host.h"

const HostOps* g_host = &kSdlHost;

void platform_shutdown() {
  g_host->shutdown();
}

void platform_wait_ms(int32_t ms) {
  g_host->wait_ms(ms);
}

const char* platform_error() {
  return g_host->error();
}
