// Static network dynamics: the links never change after the topology is built.
#include <cstdio>

#include "kovra/kovra.h"

int readNetDynParams(int /*argc*/, char** /*argv*/, int paramCntr, std::string& /*errorStr*/) {
  dynamicNetwork = 0;
  std::printf("# Static Network\n");
  return paramCntr;
}

void netDynamic() {
  // The driver calls this only while dynamicNetwork is set, which this module clears.
  std::printf("ESTO NO DEBE APARECER NUNCA\n");
}
