/* With modules on, the include of the header becomes an import of the module VocoraMCPKit. */
#include <VocoraMCPKit/capi/vocora_kit.h>

int vocora_access_enabled(const char* access_root) {
  int enabled = 0;
  return vocora_kit_is_enabled(access_root, &enabled, NULL) == VOCORA_KIT_OK && enabled;
}
