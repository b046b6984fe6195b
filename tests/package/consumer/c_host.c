/* A C host application's use of the kit through find_package: print the credentials listed. */
#include <stdio.h>

#include <VocoraMCPKit/capi/vocora_kit.h>

int main(void) {
  char* records = NULL;
  char* message = NULL;
  if (vocora_kit_list(NULL, &records, &message) != VOCORA_KIT_OK) {
    fprintf(stderr, "vocora_c_host: %s\n", message ? message : "out of memory");
    vocora_kit_free(message);
    return 1;
  }
  puts(records);
  vocora_kit_free(records);
  return 0;
}
