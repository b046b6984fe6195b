// Objective-C imports the C interface as a module.
@import VocoraMCPKit;

int vocora_issue_count(const char* access_root) {
  char* list = NULL;
  if (vocora_kit_list(access_root, &list, NULL) != VOCORA_KIT_OK) return -1;
  int count = 0;
  for (const char* p = list; (p = __builtin_strstr(p, "\"clientId\"")) != NULL; ++p) ++count;
  vocora_kit_free(list);
  return count;
}
