/*
 * Looks up the identities of a list of paths, splitting a long list into contiguous ranges that
 * helper threads and the caller fill side by side, without a lock because no two ranges overlap.
 */
#include <algorithm>
#include <system_error>
#include <thread>

#include "batch/paths.h"
#include "formats/image.h"

namespace {

// Below this many paths a thread's start costs more than its share saves.
constexpr std::size_t kPathsPerThread = 256;

}  // namespace

std::vector<PathIdentity> IdentifyPaths(const std::vector<std::string>& paths, unsigned threads) {
  std::vector<PathIdentity> identities(paths.size());
  const auto identify = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      FileId id;
      bool folder = false;
      if (GetFileId(paths[i].c_str(), &id, &folder) == kPass) identities[i] = {id, folder};
    }
  };
  // 1000 paths and 8 threads give 1000 / 256 = 3 shares of at most 334, the last one 332.
  const std::size_t shares =
      std::clamp<std::size_t>(paths.size() / kPathsPerThread, 1, std::max(threads, 1u));
  const std::size_t share = (paths.size() + shares - 1) / shares;
  std::vector<std::thread> helpers;
  std::size_t handed = share;  // the first share is this thread's
  try {
    for (; handed < paths.size(); handed += share) {
      helpers.emplace_back(identify, handed, std::min(handed + share, paths.size()));
    }
  } catch (const std::system_error&) {
  }
  identify(0, std::min(share, paths.size()));
  // handed moves on only after a thread has started, so this covers what a failed start left over,
  // or nothing.
  identify(handed, paths.size());
  for (std::thread& helper : helpers) helper.join();
  return identities;
}
