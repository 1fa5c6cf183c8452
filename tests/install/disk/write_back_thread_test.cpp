#include "install/disk/write_back_thread.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace veltra {

namespace {

// The descriptors this process holds open.
int openDescriptors() {
  int count = 0;
  if (DIR* listing = opendir("/proc/self/fd")) {
    while (readdir(listing) != nullptr) ++count;
    closedir(listing);
  }
  return count;
}

// Many more files than may wait are handed over, as fast as they can be
// made, with flushes asked for on the way: the caller is never held up,
// every descriptor is closed by the time the object is gone, and every file
// keeps its bytes.
TEST(WriteBackThreadTest, EveryFileHandedOverIsClosedAndKeepsItsBytes) {
  TempDir dir;
  const int before = openDescriptors();
  constexpr int kFiles = 3 * static_cast<int>(WriteBackThread::kMostWaiting);
  {
    WriteBackThread writeBack(dir.path());
    for (int i = 0; i < kFiles; ++i) {
      const std::string path = dir / ("file" + std::to_string(i));
      writeFile(path, "content " + std::to_string(i));
      writeBack.add(FileDescriptor(open(path.c_str(), O_RDONLY | O_CLOEXEC)));
      if (i % 100 == 0) writeBack.flushSoon();
    }
    writeBack.add(FileDescriptor());
  }
  EXPECT_EQ(openDescriptors(), before);
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_EQ(readFile(dir / ("file" + std::to_string(i))), "content " + std::to_string(i));
  }
}

}  // namespace

}  // namespace veltra
