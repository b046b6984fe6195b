// A host application's use of the kit: switch agent access on, issue a credential for the helper
// named on the command line, and print the Codex configuration for it.
#include <exception>
#include <iostream>

#include "all_headers.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: vocora_host HELPER\n";
    return 2;
  }
  try {
    vocora::VocoraMCPAuthorizationStore store(vocora::VocoraMCPPaths::defaults());
    store.setEnabled(true);
    const vocora::VocoraMCPCreatedAuthorization created = store.createAuthorization("Host App", "host-app", argv[1]);
    std::cout << vocora::VocoraMCPIntegrationConfig(created, argv[1]).codexTOML() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "vocora_host: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
