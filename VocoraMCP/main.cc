// VocoraMCP: the MCP server an agent client starts as `VocoraMCP serve`.
#include "VocoraMCP/EntryPoint.h"

int main(int argc, char** argv) { return vocora::server::realMain(argc, argv); }
