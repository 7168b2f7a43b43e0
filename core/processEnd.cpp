#include "core/processEnd.h"

#include <new>
#include <utility>
#include <vector>

namespace {

// Made on first use and never destroyed: a list destroyed at exit would run
// the releases it exists to skip. Written on the main thread only.
std::vector<std::function<void()>>* g_left = nullptr;

}  // namespace

void leaveToProcessEnd(std::function<void()> release) noexcept {
  if (!release) return;
  try {
    if (g_left == nullptr) g_left = new std::vector<std::function<void()>>;
    g_left->push_back(std::move(release));
  } catch (std::bad_alloc const&) {
    release();
  }
}

void releaseLeftToProcessEnd() noexcept {
  if (g_left == nullptr) return;
  // Taken out first: a release never finds itself in the list.
  std::vector<std::function<void()>> left;
  left.swap(*g_left);
  for (auto& release : left) release();
}

int numLeftToProcessEnd() noexcept {
  return g_left == nullptr ? 0 : static_cast<int>(g_left->size());
}
