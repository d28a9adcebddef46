// The threads of this process as /proc counts them, for tests that check that no thread is left.
#pragma once

#include <dirent.h>

#include <thread>  // std::chrono's durations (the whole of <chrono> does not build with GBK texts)

namespace testing_support {

inline int ProcessThreads() {
  int n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) n += entry->d_name[0] != '.';
    closedir(dir);
  }
  return n;
}

// True once the process is back to `count` threads, within about five seconds.
inline bool ThreadsBackTo(int count) {
  for (int i = 0; i < 1000; ++i) {
    if (ProcessThreads() == count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace testing_support
