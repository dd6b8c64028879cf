// How many recognitions this process can usefully run at once: the number of
// processors it may run on (its CPU affinity), at least 1. Any thread.
#ifndef QUENDLE_PLATFORM_VISION_RECOGNITION_CONCURRENCY_H_
#define QUENDLE_PLATFORM_VISION_RECOGNITION_CONCURRENCY_H_

#include <cstddef>

namespace quendle::vision {

std::size_t AvailableProcessorCount();

}  // namespace quendle::vision

#endif  // QUENDLE_PLATFORM_VISION_RECOGNITION_CONCURRENCY_H_
