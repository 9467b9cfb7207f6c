// quorvane-make-sets OUTDIR [sprites|mixed|large]...
//
// Writes OUTDIR/palette.act and, per set named (all three by default), a
// folder of its sources: the same bytes on every run.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/sets.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTDIR [sprites|mixed|large]...\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  if (!WriteSetPalette(dir)) return 1;
  std::vector<std::string> sets;
  for (int i = 2; i < argc; ++i) sets.emplace_back(argv[i]);
  if (sets.empty()) sets = {"sprites", "mixed", "large"};
  for (const std::string& s : sets) {
    if (!WriteSet(dir, s)) {
      std::fprintf(stderr, "%s: cannot write set %s into %s\n", argv[0], s.c_str(), argv[1]);
      return 1;
    }
  }
  return 0;
}
