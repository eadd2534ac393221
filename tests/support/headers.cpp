// Header lines of the programs.
#include "support/headers.h"

// Builds header blocks as exact text, tabs and doubled spaces included. The values are strings
// inserted as given, with no number formatting, so the caller passes each one spelled as it is to
// appear.
std::string timeHeader(const std::string& sim, const std::string& tran) {
  return "# Temporal Parameters\n#\tSimulation Time:\t" + sim + "\n#\tTransient  Time:\t" + tran + "\n";
}

std::string sizeHeader(const std::string& size) { return "# Spatial Params\n#\tSize: " + size + "\n"; }

std::string latticeHeader(const std::string& size, const std::string& k, const std::string& p, char boundary) {
  return "# Spatial Params\n#\tSize: " + size + "\n#\tkDegree:  " + k + "\n#\tp:   " + p + "\n#\tBoundary: " +
         std::string(1, boundary) + "\n";
}

std::string networkHeader(const std::string& size, const std::string& k, const std::string& p, bool joined) {
  // The parentheses matter: + binds tighter than ?:, so without them the whole text so far would
  // become the condition.
  return "# Spatial Params\n#\tSize: " + size + "\n#\tLinks promedio: " + k + "\n#\tProb. Asimetria: " + p +
         (joined ? "\n#\tJoined graph\n" : "\n#\tDisjoined graph\n");
}

std::string cultureHeader(const std::string& features, const std::string& traits, const std::string& b) {
  return "# Intercation Params\n#\tFeatures: " + features + "\n#\tTraits:  " + traits + "\n#\tCampo:  " + b + "\n";
}
