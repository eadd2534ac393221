// Pictures of the cultural groups: group colours, grid pictures, space-time diagrams, PNG files.
#include "kovra/picture.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "kovra/state.h"
#include "kovra/error.h"
#include "kovra/files.h"

namespace {

// Full and half channels, two at a time: the six saturated corners of the RGB cube other than
// black and white, and the six colours halfway between two of their axes. Any two differ by at
// least 127 in two channels, so by at least 179.6 in RGB distance. Rank 0 is the blue.
constexpr Rgb palette[distinctColours] = {
    {0, 0, 255},     {255, 0, 0},     {255, 255, 0},   {0, 255, 0},
    {255, 0, 255},   {0, 255, 255},   {128, 0, 128},   {128, 128, 0},
    {0, 128, 128},   {255, 128, 128}, {128, 255, 128}, {128, 128, 255},
};

// Spreads every bit of a hash over all 64, so that cultures with nearby hashes get unrelated
// muted colours.
uint64_t mixBits(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
  return z ^ (z >> 31);
}

uint8_t mutedChannel(uint64_t bits) {
  return static_cast<uint8_t>(mutedLow + static_cast<int>(bits % (mutedHigh - mutedLow + 1)));
}

// a * b for sizes a, b >= 0. A product beyond int64 is more memory than any machine has.
int64_t sizeProduct(int64_t a, int64_t b) {
  if (b != 0 && a > std::numeric_limits<int64_t>::max() / b) error_message(2);
  return a * b;
}

// The smallest whole number of pixels per unit that makes `units` units at least minWidth wide.
int64_t scaleFor(int64_t units, int64_t minWidth) {
  if (minWidth <= units) return 1;
  return minWidth / units + (minWidth % units != 0 ? 1 : 0);
}

Image whiteImage(int64_t width, int64_t height) {
  const int64_t bytes = sizeProduct(sizeProduct(width, height), 3);
  requireMemory(bytes, 1);
  return {width, height, std::vector<uint8_t>(static_cast<std::size_t>(bytes), 255)};
}

// Paints the w x h pixels whose top left corner is column x0, row y0; they lie in the image.
void fillBlock(Image& img, int64_t x0, int64_t y0, int64_t w, int64_t h, Rgb colour) {
  for (int64_t y = y0; y < y0 + h; ++y) {
    uint8_t* pixel = img.rgb.data() + (y * img.width + x0) * 3;
    for (int64_t x = 0; x < w; ++x, pixel += 3) {
      pixel[0] = colour.r;
      pixel[1] = colour.g;
      pixel[2] = colour.b;
    }
  }
}

// The cell a display coordinate names: a whole number in 0 .. extent - 1, or none.
bool cellOf(float coordinate, int64_t extent, int64_t& cell) {
  const auto value = static_cast<double>(coordinate);
  if (!(value >= 0.0 && value < static_cast<double>(extent))) return false;  // also NaN
  const auto whole = static_cast<int64_t>(value);
  if (static_cast<double>(whole) != value || whole >= extent) return false;
  cell = whole;
  return true;
}

// Row r shows node floor(r * nodes / rows), found step by step so that no product can overflow:
// node grows by nodes / rows a row, and by one more each time the remainders add up to rows.
std::vector<int64_t> evenSample(int64_t nodes, int64_t maxRows) {
  std::vector<int64_t> sample;
  if (nodes <= maxRows) {
    for (int64_t n = 0; n < nodes; ++n) sample.push_back(n);
    return sample;
  }
  sample.reserve(static_cast<std::size_t>(maxRows));
  const int64_t quotient = nodes / maxRows;
  const auto remainder = static_cast<uint64_t>(nodes % maxRows);
  const auto rows = static_cast<uint64_t>(maxRows);
  uint64_t carried = 0;  // r * remainder mod rows; below 2^63, so the sum below cannot wrap
  int64_t node = 0;
  for (int64_t r = 0; r < maxRows; ++r) {
    sample.push_back(node);
    node += quotient;
    carried += remainder;
    if (carried >= rows) {
      carried -= rows;
      ++node;
    }
  }
  return sample;
}

// Messages libpng hands over instead of printing: its warnings, then the error that stopped it,
// with errno at that moment (a failed fwrite leaves the reason there). Plain data, as it lives
// across the longjmp.
struct PngTrouble {
  char text[512];
  int code;
};

void notePng(PngTrouble* trouble, const char* message) {
  const std::size_t used = std::strlen(trouble->text);
  std::snprintf(trouble->text + used, sizeof trouble->text - used, "%s%s", used != 0 ? "; " : "",
                message);
}

[[noreturn]] void onPngError(png_structp png, png_const_charp message) {
  auto* trouble = static_cast<PngTrouble*>(png_get_error_ptr(png));
  trouble->code = errno;
  notePng(trouble, message);
  png_longjmp(png, 1);
}

void onPngWarning(png_structp png, png_const_charp message) {
  notePng(static_cast<PngTrouble*>(png_get_error_ptr(png)), message);
}

void appendBytes(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

void flushNothing(png_structp) {}

// Encodes rows (height pointers to 3 * width bytes) into out as an 8-bit RGB PNG. libpng
// reports errors by longjmp to here, so this function holds nothing with a destructor.
bool encodePng(std::string* out, png_bytepp rows, png_uint_32 width, png_uint_32 height, PngTrouble* trouble) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, trouble, onPngError, onPngWarning);
  if (png == nullptr) {
    notePng(trouble, "libpng could not start");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    notePng(trouble, "libpng could not start");
    return false;
  }
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, appendBytes, flushNothing);
  // libpng refuses images over a million pixels wide or high unless told otherwise.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Whether img can be encoded: pixels, as many bytes as they need, within the PNG size limits.
bool encodable(const std::string& path, const Image& img, std::string& err) {
  const int64_t most = PNG_UINT_31_MAX;
  if (img.width < 1 || img.height < 1 || img.width > most || img.height > most) {
    err = "cannot write " + shown(path) + ": an image of " + std::to_string(img.width) + " x " +
          std::to_string(img.height) + " pixels";
    return false;
  }
  // Both sides are below 2^31, so the product cannot overflow.
  const int64_t bytes = img.width * img.height * 3;
  if (static_cast<int64_t>(img.rgb.size()) != bytes) {
    err = "cannot write " + shown(path) + ": " + std::to_string(img.rgb.size()) + " bytes for " +
          std::to_string(img.width) + " x " + std::to_string(img.height) + " pixels";
    return false;
  }
  return true;
}

}  // namespace

bool operator==(Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

Rgb groupColour(int64_t rank, uint64_t cultureHash) {
  if (rank >= 0 && rank < distinctColours) return palette[rank];
  const uint64_t bits = mixBits(cultureHash);
  return {mutedChannel(bits), mutedChannel(bits >> 16), mutedChannel(bits >> 32)};
}

Image gridImage(const std::vector<std::array<float, 2>>& position, int64_t extent,
                const std::vector<Rgb>& colourOf, int64_t minWidth) {
  if (extent <= 0) return {};
  const int64_t block = scaleFor(extent, minWidth);
  const int64_t side = sizeProduct(extent, block);
  Image img = whiteImage(side, side);
  const std::size_t drawn = std::min(position.size(), colourOf.size());
  for (std::size_t n = 0; n < drawn; ++n) {
    int64_t column = 0, row = 0;
    if (cellOf(position[n][0], extent, column) && cellOf(position[n][1], extent, row))
      fillBlock(img, column * block, row * block, block, block, colourOf[n]);
  }
  return img;
}

SpaceTime::SpaceTime(int64_t nodes, int64_t maxRows, int64_t maxColumns)
    : nodes_(nodes), maxColumns_(maxColumns) {
  if (nodes < 0 || maxRows < 1 || maxColumns < 1)
    throw std::invalid_argument("SpaceTime: " + std::to_string(nodes) + " nodes, at most " +
                                std::to_string(maxRows) + " rows and " + std::to_string(maxColumns) +
                                " columns");
  rowNode_ = evenSample(nodes, maxRows);
}

void SpaceTime::addColumn(const std::vector<Rgb>& colourOf) {
  if (static_cast<int64_t>(colourOf.size()) != nodes_)
    throw std::invalid_argument("SpaceTime::addColumn: " + std::to_string(colourOf.size()) +
                                " colours for " + std::to_string(nodes_) + " nodes");
  if (observations_ % stride_ == 0) {
    for (const int64_t n : rowNode_) {
      const Rgb c = colourOf[static_cast<std::size_t>(n)];
      kept_.insert(kept_.end(), {c.r, c.g, c.b});
    }
    ++columns_;
    // Keeping observations 0, 2 * stride, 4 * stride, ... leaves column c showing observation
    // c * stride with the doubled stride, as before.
    if (columns_ > maxColumns_) {
      const auto columnBytes = static_cast<std::ptrdiff_t>(rowNode_.size() * 3);
      for (int64_t c = 1; 2 * c < columns_; ++c)
        std::copy_n(kept_.begin() + 2 * c * columnBytes, columnBytes, kept_.begin() + c * columnBytes);
      columns_ = (columns_ + 1) / 2;
      kept_.resize(static_cast<std::size_t>(columns_ * columnBytes));
      stride_ *= 2;
    }
  }
  ++observations_;
}

int64_t SpaceTime::observations() const { return observations_; }
int64_t SpaceTime::columns() const { return columns_; }
int64_t SpaceTime::columnStride() const { return stride_; }
int64_t SpaceTime::rows() const { return static_cast<int64_t>(rowNode_.size()); }
int64_t SpaceTime::nodeOfRow(int64_t row) const { return rowNode_.at(static_cast<std::size_t>(row)); }

Image SpaceTime::image(int64_t minWidth) const {
  if (columns_ == 0) return {};
  const int64_t widen = scaleFor(columns_, minWidth);
  Image img = whiteImage(sizeProduct(columns_, widen), rows());
  const uint8_t* colour = kept_.data();
  for (int64_t c = 0; c < columns_; ++c)
    for (int64_t r = 0; r < rows(); ++r, colour += 3)
      fillBlock(img, c * widen, r, widen, 1, {colour[0], colour[1], colour[2]});
  return img;
}

bool writePng(const std::string& path, const Image& img, std::string& err) {
  if (!encodable(path, img, err)) return false;
  // libpng only reads the rows it is handed.
  std::vector<png_bytep> rows(static_cast<std::size_t>(img.height));
  for (std::size_t y = 0; y < rows.size(); ++y)
    rows[y] = const_cast<png_bytep>(img.rgb.data() + y * static_cast<std::size_t>(img.width) * 3);
  std::string bytes;
  PngTrouble trouble{};
  if (!encodePng(&bytes, rows.data(), static_cast<png_uint_32>(img.width), static_cast<png_uint_32>(img.height),
                 &trouble)) {
    err = "cannot encode " + shown(path) + ": " + trouble.text;
    return false;
  }
  return writeWhole(path, bytes, err);
}

void SpaceTime::save(StateWriter& w) const {
  w.put(columns_);
  w.put(stride_);
  w.put(observations_);
  w.putVector(kept_);
}

// The counts must be ones that addColumn reaches: with a stride of 1 one column per
// observation; with a stride of 2^k, k >= 1, the last thinning came at observation
// maxColumns * 2^(k - 1), and every 2^k-th observation since has added a column. Each pixel
// is a colour that groupColour gives.
bool SpaceTime::load(StateReader& r) {
  int64_t columns = 0, stride = 0, observations = 0;
  std::vector<uint8_t> kept;
  const std::size_t column = 3 * rowNode_.size();
  if (!r.get(columns) || !r.get(stride) || !r.get(observations) ||
      !r.getVectorUpTo(kept, static_cast<std::size_t>(maxColumns_) * column))
    return false;
  if (columns < 0 || columns > maxColumns_ || stride < 1 || (stride & (stride - 1)) != 0 || observations < 0 ||
      observations == std::numeric_limits<int64_t>::max() ||
      columns != observations / stride + (observations % stride != 0 ? 1 : 0) ||
      (stride > 1 && (observations - 1) / (stride / 2) < maxColumns_) ||
      kept.size() != static_cast<std::size_t>(columns) * column)
    return false;
  auto muted = [](uint8_t v) { return v >= mutedLow && v <= mutedHigh; };
  for (std::size_t p = 0; p < kept.size(); p += 3) {
    const Rgb c{kept[p], kept[p + 1], kept[p + 2]};
    if (!(muted(c.r) && muted(c.g) && muted(c.b)) && std::find(std::begin(palette), std::end(palette), c) == std::end(palette))
      return false;
  }
  columns_ = columns;
  stride_ = stride;
  observations_ = observations;
  kept_ = std::move(kept);
  return true;
}
