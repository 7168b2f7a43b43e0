// Structures left to the end of the process. At the normal end of a run
// its large structures (the settings of the last iteration with its
// collection, the site lists of every chromosome) are not freed piece by
// piece: the end of the process gives their memory back at once. Their
// releases are handed here instead; they stay reachable from this list, so
// that a leak checker counts them as memory still in use at the end, not
// as lost. A later run in the same process (a harness, a test) runs them
// first, so that no run piles up on another.
#ifndef BRM_CORE_PROCESSEND_H
#define BRM_CORE_PROCESSEND_H

#include <functional>

// Keeps the release for the end of the process (or the next call of
// releaseLeftToProcessEnd). Where even that note cannot be made, the
// release runs at once.
void leaveToProcessEnd(std::function<void()> release) noexcept;
// Runs the releases left so far, in the order they were left, and forgets
// them.
void releaseLeftToProcessEnd() noexcept;
// Number of releases left.
int numLeftToProcessEnd() noexcept;

#endif
