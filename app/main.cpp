#include <exception>
#include <iostream>

#include "app/startup/installer.h"

int main(int, char**) {
  try {
    veltra::Installer installer;
    installer.run();
  } catch (const std::exception& failure) {
    // The installer is gone by now: its window and renderer were destroyed
    // before this line is written.
    std::cerr << failure.what() << std::endl;
    return 1;
  }
  return 0;
}
