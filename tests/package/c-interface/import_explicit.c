/* Imports the C interface as the module VocoraMCPKit (as Swift's `import VocoraMCPKit` does) and
 * prints the default access root. */
#pragma clang module import VocoraMCPKit

#include <stdio.h>

int main(void) {
  char* access_root = NULL;
  if (vocora_kit_default_paths(NULL, &access_root, NULL) != VOCORA_KIT_OK) return 1;
  puts(access_root);
  vocora_kit_free(access_root);
  return 0;
}
