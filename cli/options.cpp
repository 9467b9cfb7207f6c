/*
 * Turns the command line into an Options, or prints the help, the version or a usage error and
 * gives back an exit code instead. One table, kOptionRows, drives both parsing and help:
 * ReadArguments looks rows up by name and calls their apply functions, and HelpText prints the
 * same rows in table order. The apply functions write straight into the caller's Options, or into
 * Parse for what ParseOptions settles itself (help, version, jobs). Only when all arguments are
 * read does CheckCombination judge the options together, so their order on the line does not
 * matter to it.
 */
#include "cli/options.h"

#include <cstdio>
#include <cstring>

#include "batch/memory_budget.h"
#include "cli/processors.h"
#include "convert/output_format.h"
#include "convert/palette_file.h"
#include "formats/image.h"

namespace {

// What the parse gathers beyond the options themselves.
struct Parse {
  // The caller's object, not owned. It is written while the arguments are read, so after a fault
  // it may be partly filled.
  Options* options;
  bool help = false;
  bool version = false;
  bool jobs_given = false;
  // Holds a value only when jobs_given is set, and is then 1 to 1000000.
  unsigned long long jobs = 0;
};

// Stores one option's effect; false (with the reason) for a bad value.
using Apply = bool (*)(Parse* parse, const std::string& value, std::string* error);

// One row of the option table: a switch when value_name is null. Rows without
// names head a section of the help. In help, "{P}" stands for the number of
// processors.
struct OptionRow {
  // 0 for an option that has a long name only.
  char short_name;
  // Null marks a heading row, which FindLong and FindShort pass over.
  const char* long_name;
  const char* value_name;
  const char* help;
  // Null in heading rows only; those are never found by name, so the parser can call apply without
  // a test.
  Apply apply;
};

// Takes digits alone: a sign, a space or a suffix is refused, and so are an empty value and 0. All
// of these end with n at 0, so one test after the loop catches them: "4x" gives 4, then is set
// back to 0.
bool ParseJobs(Parse* parse, const std::string& value, std::string* error) {
  unsigned long long n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') {
      n = 0;
      break;
    }
    // With n held to 1000000 after each digit, the largest value reached here is 1000000 * 10 + 9.
    n = n * 10 + static_cast<unsigned>(c - '0');
    if (n > 1000000) n = 1000000;  // far above any cap; keeps the sum from wrapping
  }
  if (n == 0) {
    *error = "--jobs takes a whole number of 1 or more, not '" + value + "'";
    return false;
  }
  parse->jobs = n;
  parse->jobs_given = true;
  return true;
}

// A new option needs only a row here to be parsed and to show up in the help, at the same place as
// in the table. Switches return the value of their assignment, true, which is also the sign of
// success. Each apply overwrites what an earlier one stored, so with -p A -p B the palette is B.
const OptionRow kOptionRows[] = {
    {0, nullptr, nullptr, "Palette (one of the two is needed):", nullptr},
    {'p', "palette", "FILE",
     "the palette file, recognised by content: a 768-byte ACT (loaded reversed unless "
     "--act-order says forward: its last entry becomes index 0, the background), a 772-byte ACT "
     "with colour count and transparent index "
     "(its first 768 bytes taken as a 768-byte ACT), a GIMP .gpl or a JASC-PAL .pal palette "
     "(entry i becomes index i)",
     [](Parse* p, const std::string& v, std::string*) {
       // The path is only stored. An empty one ("--palette=") looks like no palette at all, and
       // CheckCombination reports it as such; the same goes for --palette-from and --out.
       p->options->palette_path = v;
       return true;
     }},
    {0, "act-order", "ORDER",
     "the order of an ACT palette's entries: reversed (the default, as the window reads them: "
     "the last entry becomes index 0) or forward (entry i becomes index i, as Photoshop and "
     "most tools store them; such a palette read reversed puts every colour at 255 - i)",
     [](Parse* p, const std::string& v, std::string* error) {
       if (v == "forward" || v == "reversed") {
         // The test above lets two words through, so whatever is not forward here is reversed.
         p->options->act_order = v == "forward" ? kActForward : kActReversed;
         return true;
       }
       *error = "--act-order takes forward or reversed, not '" + v + "'";
       return false;
     }},
    {0, "palette-from", "IMAGE",
     "take the palette of an indexed PCX, BMP, PNG, GIF or TGA picture (entry i becomes index "
     "i); a palette of fewer than 256 colours is filled up with index 0's colour",
     [](Parse* p, const std::string& v, std::string*) {
       p->options->palette_image = v;
       return true;
     }},
    {0, nullptr, nullptr, "Output:", nullptr},
    {'o', "out", "DIR", "the output folder (needed), created when missing",
     [](Parse* p, const std::string& v, std::string*) {
       p->options->out_dir = v;
       return true;
     }},
    {'f', "format", "FORMAT",
     "the kind of output: pcx (8-bit run-length-encoded PCX), png (8-bit palette PNG) or bmp "
     "(8-bit uncompressed BMP); each carries all 256 palette entries in index order, and the "
     "output takes the extension .pcx, .png or .bmp (default: pcx)",
     [](Parse* p, const std::string& v, std::string* error) {
       if (ParseOutputFormat(v.c_str(), &p->options->format) == kPass) return true;
       *error = "--format takes pcx, png or bmp, not '" + v + "'";
       return false;
     }},
    {0, "transparent", nullptr,
     "with --format png: make index 0, the background, fully transparent and every other "
     "entry opaque",
     [](Parse* p, const std::string&, std::string*) { return p->options->transparent = true; }},
    {'c', "crop", nullptr,
     "crop every picture to the smallest rectangle holding its non-background pixels",
     [](Parse* p, const std::string&, std::string*) { return p->options->crop = true; }},
    {'r', "recursive", nullptr,
     "walk folders whole (links to folders inside them are not followed); each output goes "
     "into the sub-folder below DIR that its source has below the folder given (without -r, a "
     "folder gives the files directly inside it)",
     [](Parse* p, const std::string&, std::string*) { return p->options->recursive = true; }},
    {'n', "no-clobber", nullptr,
     "keep every output file that exists before the run, and report its source as skipped "
     "(without -n, existing files are replaced)",
     [](Parse* p, const std::string&, std::string*) { return p->options->no_clobber = true; }},
    {0, "dry-run", nullptr,
     "read and convert every source but write nothing, not even a folder; each line says what "
     "would be written",
     [](Parse* p, const std::string&, std::string*) { return p->options->dry_run = true; }},
    {0, nullptr, nullptr,
     "Colours (a pixel whose colour the palette lacks is unmatched):", nullptr},
    {0, "strict", nullptr,
     "write nothing for a source with any unmatched pixel, and report it as skipped (without "
     "--strict, such a source is converted with a warning)",
     [](Parse* p, const std::string&, std::string*) { return p->options->strict = true; }},
    {0, "report", "FILE",
     "write a JSON report of the run to FILE: the palette, every source with its format, "
     "size, crop box and unmatched colours, and the totals; - writes it to standard output, "
     "and the result lines then go to standard error",
     [](Parse* p, const std::string& v, std::string* error) {
       // "--report=" arrives as an empty value. CheckCombination does not look at report_path, so
       // it has to be refused here.
       if (v.empty()) {
         *error = "--report needs a file name, or - for standard output";
         return false;
       }
       p->options->report_path = v;
       return true;
     }},
    {0, "mark-unmatched", "DIR",
     "for every source with unmatched pixels, write a PNG into DIR named as its output with "
     ".unmatched.png for its extension, in which the unmatched pixels keep their colour and the "
     "rest is "
     "faded to light grey",
     [](Parse* p, const std::string& v, std::string* error) {
       // Refused here for the same reason as an empty --report: no later check in the parse looks
       // at mark_dir.
       if (v.empty()) {
         *error = "--mark-unmatched needs a folder name";
         return false;
       }
       p->options->mark_dir = v;
       return true;
     }},
    {0, nullptr, nullptr, "Running:", nullptr},
    {'j', "jobs", "N",
     "convert N sources at a time; the outputs are the same for any N (default: the processors "
     "available, {P} here; at most four times that many)",
     ParseJobs},
    {0, "memory", "SIZE",
     "the memory all jobs may take together, e.g. 512M or 4G (K, M, G: powers of 1024); a job "
     "waits until its source fits, and a source larger than the whole budget runs alone "
     "(default: half of the least of physical memory, the cgroup's memory limit and the "
     "address-space limit)",
     [](Parse* p, const std::string& v, std::string* error) {
       if (ParseMemorySize(v, &p->options->memory_bytes)) return true;
       *error = "--memory takes a size such as 512M or 4G, not '" + v + "'";
       return false;
     }},
    {'v', "verbose", nullptr,
     "also print the palette's kind and the readers' diagnostic lines (PNG headers and palettes)",
     [](Parse* p, const std::string&, std::string*) { return p->options->verbose = true; }},
    {'q', "quiet", nullptr, "print only errors and skipped sources",
     [](Parse* p, const std::string&, std::string*) { return p->options->quiet = true; }},
    {'h', "help", nullptr, "show this help and exit",
     [](Parse* p, const std::string&, std::string*) { return p->help = true; }},
    {'V', "version", nullptr, "show the version and exit",
     [](Parse* p, const std::string&, std::string*) { return p->version = true; }},
};

constexpr char kUsageLine[] =
    "Usage: quorvane-convert [OPTION]... -p PALETTE -o DIR [--] SOURCE...\n"
    "       quorvane-convert [OPTION]... --palette-from IMAGE -o DIR [--] SOURCE...\n";

// Runs through AppendWrapped, so the line breaks in this source have no effect on the help.
constexpr char kDescription[] =
    "Convert PCX, BMP, PNG, TGA and GIF images (every colour type and depth of PNG, every BMP "
    "header and layout, RLE included, the classic PCX layouts, the first image of a GIF) into "
    "8-bit run-length-encoded PCX files (or palette PNG or 8-bit BMP files, see --format) that "
    "all carry one 256-colour palette. Every pixel is matched exactly to the palette; a colour "
    "the palette lacks becomes index 0, the background. A SOURCE is an image file, recognised by "
    "its content, or a folder, whose files that are plainly no image are passed over and counted "
    "(-v lists them). A refused image says what it is. Each output takes its source's file name "
    "with the extension replaced by .pcx (.png, .bmp); when two sources give the same output, "
    "the later one wins.";

// Printed as it stands, without wrapping: its line breaks, its indents and the limit of 80 columns
// are kept by hand.
constexpr char kTail[] =
    "\n"
    "  --                      end of options: every later argument is a SOURCE, even\n"
    "                          one that starts with '-'\n"
    "\n"
    "Each source gets one line: 'converted SRC -> OUT (WxH)' on standard output, with\n"
    "--crop 'converted SRC -> OUT (WxH, cropped from WxH at X,Y)', or\n"
    "'skipped SRC: REASON' on standard error (REASON says what was found: 'a JPEG\n"
    "image: not read ...', 'BMP compression 4 (JPEG) is not supported' ...). A GIF of\n"
    "several images adds 'first of N images'. A source with unmatched pixels gets a\n"
    "warning line, and the run ends with a summary line (both on standard error,\n"
    "not with --quiet).\n"
    "\n"
    "Exit status:\n"
    "  0  every source converted\n"
    "  1  some source was skipped (unreadable, an image not read, output exists\n"
    "     with --no-clobber, unmatched pixels with --strict, write failed), or a\n"
    "     picture of --mark-unmatched or the report could not be written\n"
    "  2  usage or palette error, output folder or report file unusable, or no\n"
    "     source found; nothing is written\n"
    "\n"
    "Examples:\n"
    "  quorvane-convert -p game.act -o out sprites/\n"
    "      convert the files of sprites/ into out/\n"
    "  quorvane-convert -r -c -n -p game.gpl -o out assets/\n"
    "      convert the tree assets/ with crop, keeping outputs that already exist\n"
    "  quorvane-convert --dry-run --palette-from hero.pcx -o out -- -title.png\n"
    "      check what would be written for a file named -title.png\n"
    "  quorvane-convert -f png --transparent -p game.act -o out sprites/\n"
    "      write palette PNGs whose index 0 is transparent\n"
    "  quorvane-convert -f bmp -c -p game.act -o out sprites/\n"
    "      write cropped 8-bit BMPs\n";

constexpr std::size_t kWidth = 80;
// The column where the help of each option starts, which leaves 80 - 26 = 54 characters a line for
// it.
constexpr std::size_t kHelpColumn = 26;

// Appends text wrapped at kWidth, each line after the first starting at indent.
void AppendWrapped(std::string* out, const std::string& text, std::size_t column,
                   std::size_t indent) {
  // column is where the first line already stands in out: 0 for the description, 26 after an
  // option's name. Each line ends in a newline, the last included; an empty text adds nothing.
  std::size_t start = 0;
  while (start < text.size()) {
    while (start < text.size() && text[start] == ' ') ++start;
    if (start >= text.size()) break;
    // column and indent have to stay below kWidth, since this subtraction is unsigned.
    const std::size_t room = kWidth - column;
    std::size_t end = text.size();
    if (end - start > room) {
      // The space may stand right at start + room, because it is not printed: with 54 characters
      // of room, a space at start + 54 gives a line that fills the width exactly.
      end = text.rfind(' ', start + room);
      // A word longer than the room is not split. The search back then finds nothing, or a space
      // of an earlier line at or before start, and the line runs on to the next space, or to the
      // end of the text.
      if (end == std::string::npos || end <= start) end = text.find(' ', start + room);
      if (end == std::string::npos) end = text.size();
    }
    out->append(text, start, end - start);
    out->push_back('\n');
    // The space the line broke at is still ahead; the skip at the top of the loop drops it.
    start = end;
    if (start < text.size()) {
      out->append(indent, ' ');
      column = indent;
    }
  }
}

std::string LeftColumn(const OptionRow& row) {
  std::string left = "  ";
  if (row.short_name != 0) {
    left += '-';
    left += row.short_name;
    left += ", ";
  } else {
    // As wide as "-j, ", so the long names line up whether or not there is a letter.
    left += "    ";
  }
  left += "--";
  left += row.long_name;
  if (row.value_name != nullptr) {
    left += ' ';
    left += row.value_name;
  }
  return left;
}

// The whole name has to match; shortened names such as "--pal" are unknown. The pointer leads into
// the static table and stays valid.
const OptionRow* FindLong(const std::string& name) {
  for (const OptionRow& row : kOptionRows) {
    if (row.long_name != nullptr && name == row.long_name) return &row;
  }
  return nullptr;
}

// Rows without a letter hold 0, which no character taken from an argument can equal, so they are
// never found.
const OptionRow* FindShort(char name) {
  for (const OptionRow& row : kOptionRows) {
    if (row.long_name != nullptr && row.short_name == name) return &row;
  }
  return nullptr;
}

// Gives "-j/--jobs", or "--memory" for a row without a letter. The first literal is made a
// std::string because adding a char to a plain literal would move the pointer instead.
std::string Spelled(const OptionRow& row) {
  return row.short_name != 0 ? std::string("-") + row.short_name + "/--" + row.long_name
                             : std::string("--") + row.long_name;
}

// Returns the exit code, so that a caller can report and return in one statement.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "%s: %s (see --help)\n", kProgram, message.c_str());
  return kExitUsage;
}

// Reads the options and sources of argv into parse; false (with the reason) at
// the first fault. --help and --version end the reading where they stand.
bool ReadArguments(int argc, char** argv, Parse* parse, std::string* error) {
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A lone "-" and an empty argument are shorter than two characters and count as sources.
    // Sources and options may be mixed, and sources keep their order.
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      parse->options->sources.push_back(arg);
      continue;
    }
    // Only the first "--" is dropped; a second one comes after options_ended is set and is a
    // source.
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    const OptionRow* row = nullptr;
    std::string value;
    bool has_value = false;
    if (arg[1] == '-') {
      const std::size_t equals = arg.find('=');
      // In "--jobs=4" the sign is at 6, so the name is the 4 characters from 2 on. Without a sign
      // npos serves as the length and takes the rest. Only the first sign splits: "--out=a=b" has
      // the value "a=b".
      const std::string name = arg.substr(2, equals == std::string::npos ? equals : equals - 2);
      row = FindLong(name);
      if (row == nullptr) {
        *error = "unknown option '--" + name + "'";
        return false;
      }
      if (equals != std::string::npos) {
        if (row->value_name == nullptr) {
          *error = "option '--" + name + "' takes no value";
          return false;
        }
        value = arg.substr(equals + 1);
        // Set even when nothing follows the sign, so that "--out=" does not take the next argument
        // as its value.
        has_value = true;
      }
    } else {
      // A long name after one dash ("-jobs") would otherwise be read as -j obs.
      if (arg.size() > 2 && FindLong(arg.substr(1)) != nullptr) {
        *error = "unknown option '" + arg + "'; long options take two dashes: '-" + arg + "'";
        return false;
      }
      // Grouped switches (-cr); an option with a value takes the rest (-pFILE).
      for (std::size_t j = 1; j < arg.size(); ++j) {
        row = FindShort(arg[j]);
        if (row == nullptr) {
          *error = std::string("unknown option '-") + arg[j] + "'";
          return false;
        }
        // In "-cj4" the c is applied and j takes "4". In "-cj 4" nothing is left after j, so
        // has_value stays false and the value comes from the next argument below. Either way the
        // break leaves row at j.
        if (row->value_name != nullptr) {
          if (j + 1 < arg.size()) {
            value = arg.substr(j + 1);
            has_value = true;
          }
          break;
        }
        // The last switch of a group is left to the apply call below, so each runs once: in "-cr"
        // c is applied here and r there. A help switch does not end its group, so "-hz" is still a
        // fault.
        if (j + 1 < arg.size() && !row->apply(parse, "", error)) return false;
      }
    }
    // row is set by now: an unknown long name has returned, and a group has at least one letter.
    if (row->value_name != nullptr && !has_value) {
      if (i + 1 >= argc) {
        *error = "option " + Spelled(*row) + " needs a value: " + row->value_name;
        return false;
      }
      // Taken whatever it looks like, "--" or another option's name included; the increment keeps
      // it from being read again as an argument.
      value = argv[++i];
    }
    if (!row->apply(parse, value, error)) return false;
    // Faults further on go unseen: "--help --bogus" shows the help, while "--bogus --help" is an
    // error.
    if (parse->help || parse->version) return true;
  }
  return true;
}

// The faults no single option shows: missing or conflicting options.
bool CheckCombination(const Options& o, std::string* error) {
  // Reports one fault, the first in this order. Past the first two tests exactly one of the two
  // palette options is set.
  if (!o.palette_path.empty() && !o.palette_image.empty()) {
    *error = "--palette and --palette-from exclude each other";
  } else if (o.palette_path.empty() && o.palette_image.empty()) {
    *error = "no palette given: use -p FILE or --palette-from IMAGE";
  } else if (o.out_dir.empty()) {
    *error = "no output folder given: use -o DIR";
  } else if (o.transparent && o.format != kOutputPng) {
    *error = std::string("--transparent needs --format png: ") +
             (o.format == kOutputBmp ? "BMP" : "PCX") + " has no transparency";
  } else if (o.verbose && o.quiet) {
    *error = "--verbose and --quiet exclude each other";
  } else if (o.sources.empty()) {
    *error = "no SOURCE given";
  } else {
    return true;
  }
  return false;
}

// The help text, lines of at most 80 columns; processors is the default of --jobs.
std::string HelpText(unsigned processors) {
  std::string text = kUsageLine;
  text += '\n';
  AppendWrapped(&text, kDescription, 0, 0);
  text +=
      "\nSwitches are off unless given. An option's value follows it (-j 4, -j4,\n"
      "--jobs 4, --jobs=4); switches group (-cr).\n";
  for (const OptionRow& row : kOptionRows) {
    if (row.long_name == nullptr) {
      text += '\n';
      text += row.help;
      text += '\n';
      continue;
    }
    std::string help = row.help;
    const std::size_t mark = help.find("{P}");
    // Done before the wrapping, since the number's width can move the line breaks.
    if (mark != std::string::npos) help.replace(mark, 3, std::to_string(processors));
    std::string left = LeftColumn(row);
    // At least two spaces have to part name and help. "      --act-order ORDER" has 23 characters
    // and fits; "      --palette-from IMAGE" has 26, so it gets a line to itself and the help
    // starts below it, after 26 blanks.
    if (left.size() + 2 > kHelpColumn) {
      text += left + '\n';
      left.clear();
    }
    left.resize(kHelpColumn, ' ');
    text += left;
    AppendWrapped(&text, help, kHelpColumn, kHelpColumn);
  }
  text += kTail;
  // QUORVANE_VERSION has to be a string literal, as it is joined to its neighbours at compile
  // time.
  text += "\nquorvane-convert " QUORVANE_VERSION "\n";
  return text;
}

}  // namespace

// kParsedRun means options is ready for a run; any other result is the exit code main returns at
// once. Apart from jobs, fields whose option is not given keep the values the caller's object came
// with.
int ParseOptions(int argc, char** argv, Options* options) {
  if (argc <= 1) {
    std::fputs(kUsageLine, stderr);
    std::fprintf(stderr, "Try '%s --help' for more.\n", kProgram);
    return kExitUsage;
  }
  Parse parse{options};
  std::string error;
  if (!ReadArguments(argc, argv, &parse, &error)) return UsageError(error);
  // Needed before the help is printed, which names this number as the default of --jobs.
  const unsigned processors = AvailableProcessors();
  // Help and version come before CheckCombination, so they work without a palette, folder or
  // source. Given "-hV", the help is shown.
  if (parse.help) {
    std::fputs(HelpText(processors).c_str(), stdout);
    return kExitAllConverted;
  }
  if (parse.version) {
    std::printf("%s %s\n", kProgram, QUORVANE_VERSION);
    return kExitAllConverted;
  }
  if (!CheckCombination(*options, &error)) return UsageError(error);

  // More workers than this only add memory and contention.
  const unsigned long long cap = 4ull * processors;
  // The cast loses nothing, as ParseJobs stops at 1000000. The default is the processor count
  // itself, so it needs no cap.
  options->jobs = static_cast<unsigned>(parse.jobs_given ? parse.jobs : processors);
  // With 8 processors the cap is 32, so --jobs 100 runs 32. A request above 1000000 shows up in
  // the note as 1000000.
  if (parse.jobs_given && parse.jobs > cap) {
    options->jobs = static_cast<unsigned>(cap);
    // --quiet drops the note but not the cap, and counts wherever it stands on the line.
    if (!options->quiet) {
      std::fprintf(stderr,
                   "note: --jobs %llu is more than four times the processors available (%u); "
                   "using %u\n",
                   parse.jobs, processors, options->jobs);
    }
  }
  return kParsedRun;
}
