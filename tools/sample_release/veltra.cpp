// The sample product that the end-to-end suite and the run command install.
// It records each start, with its arguments, as one line appended to
// $HOME/veltra-started.txt and exits at once, so a test can tell whether, how
// often and with what arguments the installer started it.
//
// Line format: the program path as started, then each argument, separated by
// tabs. One write(2) per line, so lines of concurrent starts never interleave.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* home = std::getenv("HOME");
  if (home == nullptr) {
    std::fputs("Veltra: HOME is not set\n", stderr);
    return 1;
  }

  std::string line;
  for (int i = 0; i < argc; ++i) {
    if (i > 0) line += '\t';
    line += argv[i];
  }
  line += '\n';

  const std::string path = std::string(home) + "/veltra-started.txt";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(path.c_str());
    return 1;
  }
  const ssize_t written = write(fd, line.data(), line.size());
  const bool closed = close(fd) == 0;
  if (written != static_cast<ssize_t>(line.size()) || !closed) {
    std::perror(path.c_str());
    return 1;
  }
  return 0;
}
