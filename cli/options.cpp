#include "cli/options.h"

#include <CLI/CLI.hpp>

#include "cli/memory_budget.h"

int ParseOptions(int argc, char** argv, Options* options) {
  CLI::App app{
      "Converts PCX, BMP and PNG images into 8-bit run-length-encoded PCX files that all carry "
      "one 256-colour palette. Every pixel is matched exactly to the palette; colours the "
      "palette lacks become index 0, the background.",
      kProgram};
  app.add_option("-p,--palette", options->palette_path, "ACT palette file (exactly 768 bytes)")
      ->required();
  app.add_option("-o,--out", options->out_dir, "Output folder (created when missing)")->required();
  app.add_flag("-c,--crop", options->crop, "Crop every picture to its non-background content");
  app.add_option("-j,--jobs", options->jobs, "Sources converted in parallel")
      ->check(CLI::Range(1u, 256u));
  std::string memory;
  app.add_option("--memory", memory,
                 "Memory all jobs may take together, e.g. 512M or 4G (K, M, G); by default "
                 "half of physical memory or of a lower memory or address-space limit")
      ->type_name("SIZE")
      ->check([](const std::string& text) {
        std::uint64_t bytes = 0;
        return ParseMemorySize(text, &bytes)
                   ? std::string()
                   : std::string("SIZE must be a whole number of bytes, or one with K, M or G");
      });
  CLI::Option* verbose =
      app.add_flag("-v,--verbose", options->verbose, "Also print the readers' diagnostic lines");
  CLI::Option* quiet = app.add_flag("-q,--quiet", options->quiet, "Print only errors");
  verbose->excludes(quiet);
  app.add_option("SOURCE", options->sources,
                 "Image files, or folders whose files directly inside are taken in name order")
      ->required();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? kExitAllConverted : kExitUsage;
  }
  if (!memory.empty()) ParseMemorySize(memory, &options->memory_bytes);
  return kParsedRun;
}
