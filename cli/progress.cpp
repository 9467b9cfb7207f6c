/*
 * Redraws one line of standard error in place: Draw returns to its start, and Clear erases it only
 * while a bar is showing.
 */
#include "cli/progress.h"

#include <cstdio>
#include <string>

void ProgressBar::Clear() {
  if (enabled_ && drawn_) std::fputs("\r\033[K", stderr);
  drawn_ = false;
}

void ProgressBar::Draw(std::size_t done) {
  if (!enabled_ || total_ == 0) return;
  constexpr std::size_t kWidth = 30;
  // Rounds down, so 10 of 40 fills 7 of 30 places. filled above kWidth would wrap the subtraction
  // below, so done must stay within total_.
  const std::size_t filled = done * kWidth / total_;
  std::string bar(filled, '#');
  bar.append(kWidth - filled, '.');
  std::fprintf(stderr, "\r[%s] %zu/%zu", bar.c_str(), done, total_);
  std::fflush(stderr);
  drawn_ = true;
}
