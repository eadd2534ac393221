// The variants' leading options: reading, checking, and the refusals.
#include "dynamics/variants.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cmath>
#include <cstdlib>

#include "kovra/files.h"
#include "kovra/kovra.h"
#include "kovra/scan.h"
#include "dynamics/initial.h"
#include "dynamics/culture.h"

// Turns the leading model options into the shared variant and refuses bad ones, each function that
// refuses returning an error text, or an empty string when all is well. Checking runs in three
// stages: takeModelOption judges one value alone, checkModelOptions judges combinations once the
// options are taken, and checkModelAgainstCultures judges what depends on features and traits.
// Because combinations wait for the second stage, options may come in any order. modelIdentity
// reduces the initial cultures file to a checksum of its content.
ModelVariant variant;
bool variantSteps = false;

namespace {

// The traits of --field-culture as given: whole decimals separated by commas.
bool readTraitList(const std::string& text, std::vector<int32_t>& out) {
  // "4,0,12" gives {4, 0, 12}. On a refusal the items read before the bad one stay in out, so
  // callers must heed the result.
  out.clear();
  std::size_t at = 0;
  while (true) {
    const std::size_t comma = text.find(',', at);
    const std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    int64_t v = 0;
    // The bound is tested on the 64-bit value, before the cast below could change it.
    if (!scanSeed(item.c_str(), v) || v < 0 || v > INT32_MAX) return false;
    out.push_back(static_cast<int32_t>(v));
    if (comma == std::string::npos) return true;
    at = comma + 1;
  }
}

// These record that an option was taken: --initial uniform leaves variant just as the default
// does, so variant alone could not show the clash with --initial-file.
bool fieldCultureGiven = false;
bool initialGiven = false;

}  // namespace

bool isModelOption(const std::string& name) {
  return name == "--field" || name == "--field-culture" || name == "--noise" || name == "--initial" ||
         name == "--initial-file";
}

// Expects a name that isModelOption accepts: whatever matches no branch is treated as
// --initial-file. A repeated option overwrites the earlier value.
std::string takeModelOption(const std::string& name, const std::string& value) {
  const std::string quoted = inQuotes(value);
  if (name == "--field") {
    if (value == "mode")
      variant.field = FieldKind::mode;
    else if (value == "external")
      variant.field = FieldKind::external;
    else if (value == "local")
      variant.field = FieldKind::local;
    else
      return "Error: --field needs mode, external or local, not " + quoted;
    return "";
  }
  if (name == "--field-culture") {
    if (!readTraitList(value, variant.fieldCulture))
      return "Error: --field-culture needs traits as whole numbers from 0 separated by commas, not " + quoted;
    fieldCultureGiven = true;
    return "";
  }
  if (name == "--noise") {
    // The whole text as a decimal: a rate read in part would change the model unseen.
    char* end = nullptr;
    errno = 0;
    const double r = value.empty() ? std::nan("") : std::strtod(value.c_str(), &end);
    // The empty test comes first because end is still null then. NaN needs its own test, since
    // strtod reads "nan" and both range comparisons are false for it. "0.5x" stops at the x and is
    // refused.
    if (value.empty() || *end != '\0' || std::isnan(r) || r < 0 || r > 1)
      return "Error: --noise needs a decimal rate from 0 to 1, not " + quoted;
    variant.noise = r;
    return "";
  }
  if (name == "--initial") {
    if (value == "uniform")
      variant.initial = InitialKind::uniform;
    else if (value == "poisson")
      variant.initial = InitialKind::poisson;
    else
      return "Error: --initial needs uniform or poisson, not " + quoted;
    initialGiven = true;
    return "";
  }
  // --initial-file
  if (value.empty()) return "Error: --initial-file needs a file name";
  variant.initialFile = value;
  return "";
}

std::string checkModelOptions() {
  if (fieldCultureGiven && variant.field != FieldKind::external)
    return "Error: --field-culture gives the culture of --field external, which is not given";
  if (!variant.initialFile.empty()) {
    if (initialGiven)
      return "Error: --initial-file gives the initial cultures; --initial cannot be given with it";
    // takeModelOption stores only the name; without this step the kind would stay uniform.
    variant.initial = InitialKind::file;
  }
  // In an unstructured population every agent is every agent's neighbour: the local field
  // would be the population's mode.
  if (variant.field == FieldKind::local && !partnersFromLinks())
    return "Error: --field local needs a network; here every agent is every other's neighbour, so use --field "
           "mode";
  return "";
}

std::vector<std::string> modelIdentity() {
  if (variant.initialFile.empty()) return {};
  // A file that cannot be read is refused when the run reads it; here it has no checksum.
  std::string bytes, err;
  if (!readRegularFile(variant.initialFile, bytes, err)) return {"initial-file-crc32=none"};
  uLong crc = crc32(0L, Z_NULL, 0);
  // crc32 takes a 32-bit length, so the bytes go in pieces of at most 1 GiB, each continuing the
  // last checksum: 2.5 GiB takes three calls. An empty file skips the loop and gives 00000000,
  // distinct from none.
  for (std::size_t at = 0; at < bytes.size(); at += 1 << 30) {
    const std::size_t part = std::min<std::size_t>(bytes.size() - at, 1 << 30);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + at), static_cast<uInt>(part));
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08lx", static_cast<unsigned long>(crc));
  return {std::string("initial-file-crc32=") + hex};
}

std::string checkModelAgainstCultures() {
  if (fieldCultureGiven) {
    if (variant.fieldCulture.size() != features)
      return "Error: --field-culture needs " + std::to_string(features) + " traits, one per feature, not " +
             std::to_string(variant.fieldCulture.size());
    // With traits 5 the values 0 to 4 pass. The cast to unsigned loses nothing, as readTraitList
    // lets no negative through.
    for (const int32_t v : variant.fieldCulture)
      if (static_cast<uint32_t>(v) >= traits)
        return "Error: --field-culture needs traits below Traits (" + std::to_string(traits) + "), not " +
               std::to_string(v);
  }
  if (variant.initial == InitialKind::poisson && traits > mostPoissonMean)
    return "Error: --initial poisson takes Traits up to " + std::to_string(mostPoissonMean) + ", not " +
           std::to_string(traits);
  return "";
}
