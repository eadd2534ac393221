// Pictures of the cultural groups: group colours, grid pictures, space-time diagrams, PNG files.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class StateWriter;
class StateReader;

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
};
bool operator==(Rgb, Rgb);  // same three channels

// The colour of a cultural group in a picture. rank is the group's place by size (0 = the
// largest); cultureHash a hash of its culture. Rank 0 always gets the same colour; ranks 1 to
// distinctColours - 1 get colours clearly distinct from it and from each other (any two of the
// distinctColours lie at least minPaletteDistance apart in RGB); every other rank gets a muted
// colour derived from cultureHash alone, so that the same culture gets the same colour, with
// every channel in mutedLow .. mutedHigh, at least mutedDistance from each of the first ones.
constexpr int distinctColours = 12;
constexpr double minPaletteDistance = 179.0;
constexpr int mutedLow = 104;
constexpr int mutedHigh = 167;
constexpr double mutedDistance = 88.0;
Rgb groupColour(int64_t rank, uint64_t cultureHash);

// An RGB image, 3 bytes per pixel, row-major, top row first.
struct Image {
  int64_t width = 0;
  int64_t height = 0;
  std::vector<uint8_t> rgb;
};

// A picture of nodes on a square grid of extent x extent cells: node n fills the cell at
// column position[n][0], row position[n][1] (coordinates as floats holding whole numbers, as
// the topology's display hook writes them), in colourOf[n]. Every cell is drawn as a square
// block of the same whole number of pixels, the smallest that makes the image at least
// minWidth pixels wide (1 when extent >= minWidth). Cells no node fills stay white; a node
// off the grid, at a coordinate that is not whole, or without a colour is left out, and of
// two nodes in one cell the later shows. An extent of 0 or less gives a 0 x 0 image. The
// image takes 3 * (extent * block)^2 bytes (300 MB for extent 10^4 at block 1); one too
// large for the machine's memory ends the process through error 2.
Image gridImage(const std::vector<std::array<float, 2>>& position, int64_t extent,
                const std::vector<Rgb>& colourOf, int64_t minWidth = 512);

// A space-time diagram: one column per observation, left to right, node index downwards.
// With more than maxRows nodes, row r shows node floor(r * nodes / maxRows) (an even
// sample); with more than maxColumns observations, the columns kept so far are thinned to
// every other one and from then on only every 2^k-th observation is kept.
class SpaceTime {
 public:
  // Throws std::invalid_argument when nodes < 0, maxRows < 1 or maxColumns < 1.
  explicit SpaceTime(int64_t nodes, int64_t maxRows = 2048, int64_t maxColumns = 4096);

  // Records one observation; throws std::invalid_argument unless colourOf has one entry per node.
  void addColumn(const std::vector<Rgb>& colourOf);

  int64_t observations() const;  // observations recorded, kept or not
  int64_t columns() const;       // observations kept, at most maxColumns
  int64_t columnStride() const;  // observations per kept column (1, 2, 4, ...)
  int64_t rows() const;          // rows of the diagram: the nodes, at most maxRows
  int64_t nodeOfRow(int64_t row) const;  // the node row `row` shows

  // The diagram, each column widened to the smallest whole number of pixels that makes the
  // image at least minWidth wide; rows() pixels high. Column c (counting from 0, left to
  // right) shows observation c * columnStride() (counting the first addColumn as 0). With no
  // observation yet, a 0 x 0 image.
  Image image(int64_t minWidth = 512) const;

  // The observations so far, for a checkpoint, and put back into a diagram made for the same
  // nodes; load is false (and changes nothing) unless the state is one that addColumn can make.
  void save(StateWriter& w) const;
  bool load(StateReader& r);

 private:
  int64_t nodes_;
  int64_t maxColumns_;
  std::vector<int64_t> rowNode_;  // the node each row shows
  std::vector<uint8_t> kept_;     // the kept columns, one after another, 3 bytes a row
  int64_t columns_ = 0;
  int64_t stride_ = 1;
  int64_t observations_ = 0;
};

// Writes img to path as an 8-bit RGB PNG, whole or not at all (through writeWhole: a
// temporary name in the same directory, flushed, then renamed over path). False, with the
// reason in err (e.g. "cannot create /x/y.png.tmpXXXXXX: No such file or directory"), when anything fails,
// including an image with no pixels or with rgb not 3 * width * height bytes; then no
// temporary file is left behind and path is untouched.
bool writePng(const std::string& path, const Image& img, std::string& err);
