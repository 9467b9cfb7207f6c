// The kinds of output file: the PCX both programs write, and the palette PNG
// and 8-bit BMP the command line can write instead. Each carries the working
// palette whole, in index order.
#pragma once

// Output kinds.
constexpr int kOutputPcx = 0;
constexpr int kOutputPng = 1;
constexpr int kOutputBmp = 2;

struct OutputFormat {
  int kind = kOutputPcx;
  int transparent = 0;  // PNG only: index 0 fully transparent
};

// The name ("pcx", "png", "bmp") of a kind; its file extension is "." and the
// name.
const char* OutputFormatName(int kind);
const char* OutputExtension(int kind);

// The kind named name, exactly as OutputFormatName gives it: kPass, or kFail
// with *kind unchanged.
int ParseOutputFormat(const char* name, int* kind);
