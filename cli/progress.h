// The progress bar drawn on standard error while a batch runs.
#pragma once

#include <cstddef>

class ProgressBar {
 public:
  ProgressBar(std::size_t total, bool enabled) : total_(total), enabled_(enabled) {}

  // Removes the bar so a report line can take its place.
  void Clear();
  // Draws the bar with done of total sources finished.
  void Draw(std::size_t done);

 private:
  std::size_t total_;
  bool enabled_;
  bool drawn_ = false;
};
