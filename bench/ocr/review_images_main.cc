// review_images DIR: writes the review's images (tests/ocr/review_images.h)
// into DIR, one file each, named after the test cases.
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/ocr/review_images.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: review_images DIR\n");
    return 2;
  }
  for (const auto& image : quendle::testing::ReviewImages()) {
    const quendle::foundation::Bytes bytes = image.make();
    const std::string path =
        std::string(argv[1]) + "/" + image.name + "." +
        (std::string(image.type) == "jpeg" ? "jpg" : image.type);
    std::ofstream file(path, std::ios::binary);
    if (bytes.empty() ||
        !file.write(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<std::streamsize>(bytes.size()))) {
      std::fprintf(stderr, "review_images: cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("%s\n", path.c_str());
  }
  return 0;
}
