// Header lines of the programs, built from the values as the programs print them.
#pragma once

#include <string>

// "# Temporal Parameters" and the two times.
std::string timeHeader(const std::string& sim, const std::string& tran);

// The unstructured population's size.
std::string sizeHeader(const std::string& size);

// The small-world lattice: size as "side^dim", kDegree, p, boundary letter.
std::string latticeHeader(const std::string& size, const std::string& k, const std::string& p, char boundary);

// The fixed-degree random network: size, mean links, asymmetry, joined graph or not.
std::string networkHeader(const std::string& size, const std::string& k, const std::string& p, bool joined);

// The cultural parameters: Features, Traits, B ("Campo").
std::string cultureHeader(const std::string& features, const std::string& traits, const std::string& b);

// The static network-dynamics module's one line.
inline const std::string staticHeader = "# Static Network\n";
