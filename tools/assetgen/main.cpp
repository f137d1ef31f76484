// quandrel-assetgen: writes the show's ten assets, and optionally PNG previews.
//
//   quandrel-assetgen --font-bold FILE --font FILE --out DIR [--docs DIR]
//
// DIR receives module.xm and image_1.bin .. image_9.bin, byte for byte the same
// on every run; --docs adds the previews and a contact sheet.

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "tools/assetgen/pictures.h"
#include "tools/assetgen/previews.h"
#include "tools/assetgen/show_song.h"

namespace {

bool file_write(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

int usage() {
  std::fprintf(stderr,
               "usage: quandrel-assetgen --font-bold FILE --font FILE --out DIR [--docs DIR]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out, docs, bold, regular;
  for (int i = 1; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    if (std::strcmp(argv[i], "--out") == 0 && has_value)
      out = argv[++i];
    else if (std::strcmp(argv[i], "--docs") == 0 && has_value)
      docs = argv[++i];
    else if (std::strcmp(argv[i], "--font-bold") == 0 && has_value)
      bold = argv[++i];
    else if (std::strcmp(argv[i], "--font") == 0 && has_value)
      regular = argv[++i];
    else
      return usage();
  }
  if (out.empty() || bold.empty() || regular.empty()) return usage();

  try {
    const Fonts fonts{bold.c_str(), regular.c_str()};
    const std::vector<uint8_t> module = xm_write(show_song_build());
    const std::vector<Picture> pictures = pictures_build(fonts);
    bool ok = file_write(out + "/module.xm", module);
    for (size_t i = 0; i < pictures.size(); ++i)
      ok = file_write(out + "/image_" + std::to_string(i + 1) + ".bin", pictures[i].bytes) && ok;
    if (!ok) {
      std::fprintf(stderr, "quandrel-assetgen: cannot write into %s\n", out.c_str());
      return 1;
    }
    if (!docs.empty()) previews_write(docs, pictures, fonts);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quandrel-assetgen: %s\n", e.what());
    return 1;
  }
  return 0;
}
