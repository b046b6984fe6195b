// vocora-mcp-access: switches agent access on and off and manages agent credentials.
#include "VocoraMCPAccess/AccessCommands.h"

int main(int argc, char** argv) { return vocora::access::realMain(argc, argv); }
