// Makes the media files the tests read, once per ctest run, before any test
// that needs them starts.
#include <cstdio>
#include <exception>

#include "media_fixtures.h"

int main() {
  try {
    const auto folder = velmora::test::MediaFixtures::SharedFolder();
    velmora::test::MediaFixtures::Make(folder);
    std::printf("made the test media in %s\n", folder.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "making the test media failed: %s\n", e.what());
    return 1;
  }
}
