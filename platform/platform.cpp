/*
 * Each call is forwarded to g_host's table, which is chosen at build time and replaced by
 * platform_use_virtual.
 */
#include "platform/platform.h"

#include "platform/host.h"

#ifdef _WIN32
const HostOps* g_host = &kWin32Host;
#else
const HostOps* g_host = &kSdlHost;
#endif

void platform_shutdown() {
  g_host->shutdown();
}

void platform_wait_ms(int32_t ms) {
  g_host->wait_ms(ms);
}

const char* platform_error() {
  return g_host->error();
}
