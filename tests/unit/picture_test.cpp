// Pictures of the cultural groups: colours, grid and space-time images, PNG files read back.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "kovra/files.h"
#include "kovra/picture.h"
#include "support/scratch.h"

namespace fs = std::filesystem;

namespace {

double distance(Rgb a, Rgb b) {
  const double dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return std::sqrt(dr * dr + dg * dg + db * db);
}

std::string show(Rgb c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

const Rgb white{255, 255, 255};

Rgb pixelAt(const Image& img, int64_t x, int64_t y) {
  const auto at = static_cast<std::size_t>((y * img.width + x) * 3);
  return {img.rgb[at], img.rgb[at + 1], img.rgb[at + 2]};
}

// A PNG file as libpng's own reader sees it: the file's pixel format and its pixels as RGB.
struct ReadBack {
  bool ok = false;
  std::string message;  // libpng's complaint when not ok
  uint32_t format = 0;  // PNG_FORMAT_RGB for an 8-bit RGB file without palette or alpha
  Image img;
};

ReadBack readPng(const std::string& path) {
  ReadBack back;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    back.message = image.message;
    return back;
  }
  back.format = image.format;
  image.format = PNG_FORMAT_RGB;
  back.img.width = image.width;
  back.img.height = image.height;
  back.img.rgb.resize(PNG_IMAGE_SIZE(image));
  back.ok = png_image_finish_read(&image, nullptr, back.img.rgb.data(), 0, nullptr) != 0;
  back.message = image.message;
  png_image_free(&image);
  return back;
}

// Bytes that deflate cannot squeeze much: a linear congruential sequence's high bits.
Image noise(int64_t width, int64_t height) {
  Image img{width, height, std::vector<uint8_t>(static_cast<std::size_t>(width * height * 3))};
  uint64_t state = 88172645463325252u;
  for (uint8_t& byte : img.rgb) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    byte = static_cast<uint8_t>(state >> 56);
  }
  return img;
}

// Pictures are written into a fresh directory, removed with its files when the test ends.
class PictureFiles : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return scratch_.path(name); }

  // The names in the directory, sorted.
  std::set<std::string> names() const { return scratch_.names(); }

  // Writes img to name and reads it back, which must succeed as an 8-bit RGB file.
  Image roundTrip(const std::string& name, const Image& img) {
    std::string err;
    EXPECT_TRUE(writePng(path(name), img, err)) << err;
    const ReadBack back = readPng(path(name));
    EXPECT_TRUE(back.ok) << back.message;
    EXPECT_EQ(back.format, static_cast<uint32_t>(PNG_FORMAT_RGB));
    return back.img;
  }

  Scratch scratch_{"picture"};
};

// ---- group colours ----

TEST(PictureColour, FirstRanksIgnoreTheHash) {
  const uint64_t hashes[] = {0, 1, 2, 0x9e3779b97f4a7c15u, std::numeric_limits<uint64_t>::max()};
  EXPECT_EQ(groupColour(0, 0), (Rgb{0, 0, 255}));
  for (int64_t rank = 0; rank < distinctColours; ++rank)
    for (const uint64_t h : hashes) {
      SCOPED_TRACE("rank " + std::to_string(rank) + " hash " + std::to_string(h));
      EXPECT_EQ(groupColour(rank, h), groupColour(rank, 12345));
    }
}

TEST(PictureColour, FirstRanksClearlyDistinct) {
  // Any two of the first twelve, and each of them and the white of an empty cell, lie at
  // least 179 apart in RGB: two channels differing by 127 or more.
  EXPECT_EQ(distinctColours, 12);
  for (int64_t a = 0; a < distinctColours; ++a) {
    const Rgb ca = groupColour(a, 7);
    EXPECT_GE(distance(ca, white), 179.0) << "rank " << a << " " << show(ca);
    for (int64_t b = a + 1; b < distinctColours; ++b) {
      const Rgb cb = groupColour(b, 7);
      EXPECT_GE(distance(ca, cb), 179.0) << "ranks " << a << " " << show(ca) << " and " << b << " " << show(cb);
    }
  }
}

TEST(PictureColour, LaterRanksFollowTheCultureOnly) {
  const int64_t ranks[] = {distinctColours, distinctColours + 1, 100, 1000000,
                           std::numeric_limits<int64_t>::max(), -1};
  std::set<std::tuple<int, int, int>> seen;
  for (uint64_t h = 0; h < 1000; ++h) {
    const Rgb c = groupColour(distinctColours, h);
    for (const int64_t rank : ranks) ASSERT_EQ(groupColour(rank, h), c) << "rank " << rank << " hash " << h;
    seen.insert({c.r, c.g, c.b});
    // Muted: every channel within 104 .. 167, so at least 88 from each of the first twelve.
    for (const uint8_t channel : {c.r, c.g, c.b}) {
      EXPECT_GE(channel, 104) << "hash " << h;
      EXPECT_LE(channel, 167) << "hash " << h;
    }
    for (int64_t rank = 0; rank < distinctColours; ++rank)
      EXPECT_GE(distance(c, groupColour(rank, h)), 88.0) << "hash " << h << " rank " << rank;
  }
  // 262144 muted colours: among 1000 consecutive hashes only a handful may coincide.
  EXPECT_GE(seen.size(), 990u);
}

// ---- grid pictures ----

TEST(PictureGrid, CellsScaleToTheSmallestBlockReachingTheWidth) {
  struct Case {
    int64_t extent, minWidth, width;
  };
  const Case cases[] = {{3, 512, 513},  {600, 512, 600}, {512, 512, 512}, {511, 512, 1022},
                        {4, 512, 512},  {5, 512, 515},   {1, 512, 512},   {7, 0, 7},
                        {7, -5, 7},     {2, 3, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE("extent " + std::to_string(c.extent) + " minWidth " + std::to_string(c.minWidth));
    const Image img = gridImage({}, c.extent, {}, c.minWidth);
    EXPECT_EQ(img.width, c.width);
    EXPECT_EQ(img.height, c.width);
    EXPECT_EQ(img.rgb.size(), static_cast<std::size_t>(c.width * c.width * 3));
  }
  EXPECT_EQ(gridImage({}, 3, {}).width, 513);  // the default width is 512
  EXPECT_EQ(gridImage({}, 0, {}).rgb.size(), 0u);
  EXPECT_EQ(gridImage({}, -4, {}).width, 0);
}

TEST_F(PictureFiles, GridPlacesEveryNodeInItsBlock) {
  // A 3 x 3 lattice as its display hook lays it out: node i * 3 + j at column j, row i, so
  // node 5 at (2, 1). Each node its own colour; blocks of 171 pixels.
  std::vector<std::array<float, 2>> position;
  std::vector<Rgb> colourOf;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      position.push_back({static_cast<float>(j), static_cast<float>(i)});
      colourOf.push_back(groupColour(i * 3 + j, 0));
    }
  const Image img = roundTrip("grid.png", gridImage(position, 3, colourOf));
  ASSERT_EQ(img.width, 513);
  ASSERT_EQ(img.height, 513);
  int64_t wrong = 0;
  for (int64_t y = 0; y < 513; ++y)
    for (int64_t x = 0; x < 513; ++x)
      if (!(pixelAt(img, x, y) == colourOf[static_cast<std::size_t>(y / 171 * 3 + x / 171)])) ++wrong;
  EXPECT_EQ(wrong, 0);
  // Node 5's block, corner to corner, and the pixels just outside it.
  EXPECT_EQ(pixelAt(img, 342, 171), colourOf[5]);
  EXPECT_EQ(pixelAt(img, 512, 341), colourOf[5]);
  EXPECT_EQ(pixelAt(img, 341, 171), colourOf[4]);
  EXPECT_EQ(pixelAt(img, 342, 170), colourOf[2]);
  EXPECT_EQ(pixelAt(img, 342, 342), colourOf[8]);
}

TEST(PictureGrid, UnfilledAndUnplaceableCellsStayWhite) {
  // A 4 x 4 grid at 2 pixels a cell. Drawn: node 0 at (0, 0), replaced there by node 6, and
  // node 1 at (3, 2). Left out: off the grid, between cells, not a number, without a colour.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<std::array<float, 2>> position = {
      {0, 0}, {3, 2}, {4, 0}, {-1, 1}, {1.5f, 1}, {nan, 3}, {0, 0}, {2, 3}};
  const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, grey{90, 90, 90};
  const std::vector<Rgb> colourOf = {red, green, grey, grey, grey, grey, blue};  // node 7 has none
  const Image img = gridImage(position, 4, colourOf, 8);
  ASSERT_EQ(img.width, 8);
  for (int64_t y = 0; y < 8; ++y)
    for (int64_t x = 0; x < 8; ++x) {
      const int64_t column = x / 2, row = y / 2;
      const Rgb expected = column == 0 && row == 0 ? blue : column == 3 && row == 2 ? green : white;
      EXPECT_EQ(pixelAt(img, x, y), expected) << "pixel " << x << "," << y;
    }
}

TEST(PictureGrid, TooLargeAGridEndsThroughError2) {
  // 3 * 2^42 bytes is more than the machine has; 3 * 2^80 does not even fit in a count.
  for (const int64_t extent : {int64_t{1} << 21, int64_t{1} << 40})
    EXPECT_EXIT(gridImage({}, extent, {}), ::testing::ExitedWithCode(2), "Error 2: No enougth memory")
        << "extent " << extent;
}

// ---- space-time diagrams ----

TEST(PictureSpaceTime, RowsSampleTheNodesEvenly) {
  struct Case {
    int64_t nodes, maxRows;
    std::vector<int64_t> shown;  // floor(r * nodes / maxRows), worked out by hand
  };
  const Case cases[] = {
      {10, 4, {0, 2, 5, 7}},
      {9, 3, {0, 3, 6}},
      {3, 2, {0, 1}},
      {7, 7, {0, 1, 2, 3, 4, 5, 6}},
      {5, 8, {0, 1, 2, 3, 4}},
      {0, 8, {}},
      {std::numeric_limits<int64_t>::max(), 5,  // r * nodes is far beyond 64 bits
       {0, 1844674407370955161, 3689348814741910322, 5534023222112865484, 7378697629483820645}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("nodes " + std::to_string(c.nodes) + " maxRows " + std::to_string(c.maxRows));
    const SpaceTime diagram(c.nodes, c.maxRows, 16);
    ASSERT_EQ(diagram.rows(), static_cast<int64_t>(c.shown.size()));
    for (std::size_t r = 0; r < c.shown.size(); ++r)
      EXPECT_EQ(diagram.nodeOfRow(static_cast<int64_t>(r)), c.shown[r]) << "row " << r;
  }
}

TEST(PictureSpaceTime, SampledRowsShowTheirNodesColours) {
  // Ten nodes on four rows show nodes 0, 2, 5 and 7, in the order of the observations.
  SpaceTime diagram(10, 4, 16);
  std::vector<Rgb> first, second;
  for (uint8_t n = 0; n < 10; ++n) {
    first.push_back({n, 0, 0});
    second.push_back({0, n, 100});
  }
  diagram.addColumn(first);
  diagram.addColumn(second);
  const Image img = diagram.image(2);
  ASSERT_EQ(img.width, 2);
  ASSERT_EQ(img.height, 4);
  const uint8_t shown[] = {0, 2, 5, 7};
  for (int64_t r = 0; r < 4; ++r) {
    EXPECT_EQ(pixelAt(img, 0, r), (Rgb{shown[r], 0, 0})) << "row " << r;
    EXPECT_EQ(pixelAt(img, 1, r), (Rgb{0, shown[r], 100})) << "row " << r;
  }
}

TEST(PictureSpaceTime, ColumnsThinToEveryOtherWhenFull) {
  struct Step {
    int64_t stride;
    std::vector<int> shown;  // the observations the columns show, after one more observation
  };
  struct Case {
    int64_t maxColumns;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {4,
       {{1, {0}}, {1, {0, 1}}, {1, {0, 1, 2}}, {1, {0, 1, 2, 3}}, {2, {0, 2, 4}}, {2, {0, 2, 4}},
        {2, {0, 2, 4, 6}}, {2, {0, 2, 4, 6}}, {4, {0, 4, 8}}, {4, {0, 4, 8}}, {4, {0, 4, 8}},
        {4, {0, 4, 8}}, {4, {0, 4, 8, 12}}, {4, {0, 4, 8, 12}}, {4, {0, 4, 8, 12}},
        {4, {0, 4, 8, 12}}, {8, {0, 8, 16}}}},
      {3,
       {{1, {0}}, {1, {0, 1}}, {1, {0, 1, 2}}, {2, {0, 2}}, {2, {0, 2, 4}}, {2, {0, 2, 4}},
        {4, {0, 4}}, {4, {0, 4}}, {4, {0, 4, 8}}}},
      {1, {{1, {0}}, {2, {0}}, {4, {0}}, {4, {0}}, {8, {0}}}},
  };
  for (const Case& c : cases) {
    // Two nodes; observation k paints node 0 in red k and node 1 in blue k.
    SpaceTime diagram(2, 2, c.maxColumns);
    for (std::size_t k = 0; k < c.steps.size(); ++k) {
      const auto level = static_cast<uint8_t>(k);
      diagram.addColumn({{level, 0, 0}, {0, 0, level}});
      const Step& step = c.steps[k];
      SCOPED_TRACE("maxColumns " + std::to_string(c.maxColumns) + " after " + std::to_string(k + 1));
      EXPECT_EQ(diagram.observations(), static_cast<int64_t>(k + 1));
      EXPECT_EQ(diagram.columnStride(), step.stride);
      ASSERT_EQ(diagram.columns(), static_cast<int64_t>(step.shown.size()));
      const Image img = diagram.image(1);
      ASSERT_EQ(img.width, diagram.columns());
      for (int64_t col = 0; col < img.width; ++col) {
        const auto observation = static_cast<uint8_t>(step.shown[static_cast<std::size_t>(col)]);
        EXPECT_EQ(pixelAt(img, col, 0), (Rgb{observation, 0, 0})) << "column " << col;
        EXPECT_EQ(pixelAt(img, col, 1), (Rgb{0, 0, observation})) << "column " << col;
      }
    }
  }
}

TEST_F(PictureFiles, SpaceTimeColumnsWidenToTheWidth) {
  struct Case {
    int64_t observations, minWidth, widen;
  };
  const Case cases[] = {{3, 512, 171}, {600, 512, 1}, {512, 512, 1}, {5, 512, 103},
                        {1, 10, 10},   {4, 0, 1},     {2, 3, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE("observations " + std::to_string(c.observations) + " minWidth " + std::to_string(c.minWidth));
    SpaceTime diagram(3, 2048, 4096);
    for (int64_t k = 0; k < c.observations; ++k) {
      const auto level = static_cast<uint8_t>(k % 256);
      diagram.addColumn({{level, 1, 2}, {3, level, 4}, {5, 6, level}});
    }
    const Image img = roundTrip("spacetime.png", diagram.image(c.minWidth));
    ASSERT_EQ(img.width, c.observations * c.widen);
    ASSERT_EQ(img.height, 3);
    int64_t wrong = 0;
    for (int64_t x = 0; x < img.width; ++x) {
      const auto level = static_cast<uint8_t>(x / c.widen % 256);
      if (!(pixelAt(img, x, 0) == Rgb{level, 1, 2}) || !(pixelAt(img, x, 1) == Rgb{3, level, 4}) ||
          !(pixelAt(img, x, 2) == Rgb{5, 6, level}))
        ++wrong;
    }
    EXPECT_EQ(wrong, 0);
  }
  EXPECT_EQ(SpaceTime(3).image().rgb.size(), 0u);  // nothing observed yet
}

TEST(PictureSpaceTime, RefusesBadSizes) {
  EXPECT_THROW(SpaceTime(-1), std::invalid_argument);
  EXPECT_THROW(SpaceTime(4, 0), std::invalid_argument);
  EXPECT_THROW(SpaceTime(4, 8, 0), std::invalid_argument);
  SpaceTime diagram(2);
  EXPECT_THROW(diagram.addColumn({{1, 2, 3}}), std::invalid_argument);
  EXPECT_THROW(diagram.addColumn({{1, 2, 3}, {1, 2, 3}, {1, 2, 3}}), std::invalid_argument);
  EXPECT_EQ(diagram.observations(), 0);
  EXPECT_EQ(diagram.columns(), 0);
}

// ---- PNG files ----

TEST_F(PictureFiles, PngHoldsEveryPixelWithTheUsualMode) {
  const mode_t saved = umask(022);
  const Image img = noise(7, 5);
  EXPECT_EQ(roundTrip("a.png", img).rgb, img.rgb);
  struct stat st {};
  ASSERT_EQ(stat(path("a.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // The mode follows the umask, as for any file the program creates.
  umask(027);
  EXPECT_EQ(roundTrip("b.png", img).rgb, img.rgb);
  ASSERT_EQ(stat(path("b.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  umask(saved);
  EXPECT_EQ(names(), (std::set<std::string>{"a.png", "b.png"}));  // no temporary file left
}

TEST_F(PictureFiles, PngReplacesAnExistingFile) {
  writeText(path("old.png"), "an earlier picture");
  const Image img = noise(3, 9);
  EXPECT_EQ(roundTrip("old.png", img).rgb, img.rgb);
  EXPECT_EQ(names(), std::set<std::string>{"old.png"});
}

TEST_F(PictureFiles, PngRefusesImagesWithoutWholePixels) {
  // Refused before any file is made: the file already at the target stays as it was.
  writeText(path("keep.png"), "keep me");
  const std::string target = path("keep.png");
  struct Case {
    Image img;
    std::string message;
  };
  const Case cases[] = {
      {Image{}, "cannot write " + target + ": an image of 0 x 0 pixels"},
      {Image{2, 0, {}}, "cannot write " + target + ": an image of 2 x 0 pixels"},
      {Image{-1, 4, {}}, "cannot write " + target + ": an image of -1 x 4 pixels"},
      {Image{2, 2, std::vector<uint8_t>(11)}, "cannot write " + target + ": 11 bytes for 2 x 2 pixels"},
      {Image{2, 2, std::vector<uint8_t>(13)}, "cannot write " + target + ": 13 bytes for 2 x 2 pixels"},
      {Image{int64_t{1} << 31, 1, {}}, "cannot write " + target + ": an image of 2147483648 x 1 pixels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::string err;
    EXPECT_FALSE(writePng(target, c.img, err));
    EXPECT_EQ(err, c.message);
    EXPECT_EQ(names(), std::set<std::string>{"keep.png"});
    EXPECT_EQ(readText(target), "keep me");
  }
}

// Writes a side x side picture of noise to target under a file size limit of `limit` bytes,
// which makes writes fail as a full disk does, prints what writePng said and ends: status 0
// when it failed.
[[noreturn]] void writeUnderSizeLimit(const std::string& target, rlim_t limit, int64_t side) {
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit size{limit, limit};
  if (setrlimit(RLIMIT_FSIZE, &size) != 0) std::_Exit(3);
  std::string err;
  const bool written = writePng(target, noise(side, side), err);
  std::fprintf(stderr, "%s\n", err.c_str());
  std::_Exit(written ? 1 : 0);
}

TEST_F(PictureFiles, PngFullDiskIsReported) {
  // A large and a small picture, both past the limit. The file is unnamed while it is
  // written where the file system allows it (the message then names the target), and a
  // temporary beside the target otherwise.
  struct Case {
    rlim_t limit;
    int64_t side;
    const char* message;
  };
  const Case cases[] = {
      {4096, 128, "^cannot write .*/keep\\.png(\\.tmp[A-Za-z0-9]{6})?: File too large\n$"},
      {100, 8, "^cannot write .*/keep\\.png(\\.tmp[A-Za-z0-9]{6})?: File too large\n$"},
  };
  writeText(path("keep.png"), "keep me");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    EXPECT_EXIT(writeUnderSizeLimit(path("keep.png"), c.limit, c.side), ::testing::ExitedWithCode(0), c.message);
    EXPECT_EQ(names(), std::set<std::string>{"keep.png"});
    EXPECT_EQ(readText(path("keep.png")), "keep me");
  }
}

// ---- checking a path before a run ----

TEST_F(PictureFiles, CanCreateAcceptsWhatWritePngCanWrite) {
  writeText(path("old.png"), "already there");
  fs::create_directory(path("sub"));
  for (const std::string& target : {path("new.png"), path("old.png"), path("sub/new.png")}) {
    SCOPED_TRACE(target);
    std::string err;
    EXPECT_TRUE(canCreate(target, err)) << err;
    // The check itself leaves nothing behind.
    EXPECT_EQ(names(), (std::set<std::string>{"old.png", "sub"}));
    EXPECT_TRUE(fs::is_empty(path("sub")));
    EXPECT_EQ(readText(path("old.png")), "already there");
  }
}

TEST_F(PictureFiles, BadTargetsRefusedAlikeBeforeAndAtWriting) {
  // canCreate and writePng refuse each of these with the same words, naming the file they
  // could not make; neither leaves a file behind.
  writeText(path("plain"), "a file, not a directory");
  fs::create_directory(path("sub"));
  struct Case {
    std::string target;
    std::string message;  // empty: only "cannot create" and the name are fixed
  };
  const Case cases[] = {
      {path("missing/x.png"), "cannot create " + path("missing/x.png") + ".tmpXXXXXX: No such file or directory"},
      {path("plain/x.png"), "cannot create " + path("plain/x.png") + ".tmpXXXXXX: Not a directory"},
      {path("sub"), "cannot create " + path("sub") + ": Is a directory"},
      {path("sub/"), "cannot create '" + path("sub/") + "': no file name"},
      {"", "cannot create '': no file name"},
      {"/proc/picture.png", ""},  // a directory that takes no new files; the reason varies
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    std::string checked, written;
    EXPECT_FALSE(canCreate(c.target, checked));
    EXPECT_FALSE(writePng(c.target, noise(2, 2), written));
    EXPECT_EQ(written, checked);
    EXPECT_EQ(checked.rfind("cannot create ", 0), 0u) << checked;
    EXPECT_NE(checked.find(c.target), std::string::npos) << checked;
    if (!c.message.empty()) {
      EXPECT_EQ(checked, c.message);
    }
    EXPECT_EQ(names(), (std::set<std::string>{"plain", "sub"}));
    EXPECT_TRUE(fs::is_empty(path("sub")));
  }
}

TEST_F(PictureFiles, CanCreateRefusesAReadOnlyDirectory) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  fs::create_directory(path("locked"));
  fs::permissions(path("locked"), fs::perms::owner_read | fs::perms::owner_exec);
  std::string err;
  EXPECT_FALSE(canCreate(path("locked/x.png"), err));
  EXPECT_EQ(err, "cannot create " + path("locked/x.png") + ".tmpXXXXXX: Permission denied");
  std::string writeErr;
  EXPECT_FALSE(writePng(path("locked/x.png"), noise(2, 2), writeErr));
  EXPECT_EQ(writeErr, err);
  fs::permissions(path("locked"), fs::perms::owner_all);
}

}  // namespace
