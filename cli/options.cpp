#include "cli/options.h"

#include <CLI/CLI.hpp>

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
  CLI::Option* verbose =
      app.add_flag("-v,--verbose", options->verbose, "Also print the readers' diagnostic lines");
  CLI::Option* quiet = app.add_flag("-q,--quiet", options->quiet, "Print only errors");
  verbose->excludes(quiet);
  app.add_flag("--strict", options->strict,
               "Do not write a source with any colour the palette lacks; skip it");
  app.add_option("--report", options->report_path,
                 "Write a JSON report of the batch to FILE (- for standard output)")
      ->type_name("FILE");
  app.add_option("--mark-unmatched", options->mark_dir,
                 "Write a PNG showing where each source's unmatched pixels are into DIR")
      ->type_name("DIR");
  app.add_option("SOURCE", options->sources,
                 "Image files, or folders whose files directly inside are taken in name order")
      ->required();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? kExitAllConverted : kExitUsage;
  }
  return kParsedRun;
}
