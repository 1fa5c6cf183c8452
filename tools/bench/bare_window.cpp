// The windowed reference of the benchmark: what any installer window costs
// at the least. It opens a 500 x 140 window with the renderer the installer
// makes (createWindowRenderer), presents an empty frame first and then only
// when the system asks for one (an expose: its picture never changes
// otherwise), sleeping for events in between, and closes at a quit request
// (SIGTERM) or when standard input ends. It prints when its first frame was
// presented, in ms since it started.

#include <SDL.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "ui/native/native_window.h"

namespace {

double nowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Reads standard input to its end, then asks the window to close.
void quitWhenInputEnds() {
  char bytes[256];
  while (read(STDIN_FILENO, bytes, sizeof bytes) > 0) {
  }
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
}

void present(SDL_Renderer* renderer) {
  SDL_SetRenderDrawColor(renderer, 240, 240, 240, 255);
  SDL_RenderClear(renderer);
  SDL_RenderPresent(renderer);
}

}  // namespace

int main() {
  const double start = nowMs();
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) < 0) {
    std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
    return 1;
  }
  SDL_Window* window = SDL_CreateWindow("Reference", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                        500, 140, SDL_WINDOW_ALLOW_HIGHDPI);
  SDL_Renderer* renderer = window != nullptr ? veltra::createWindowRenderer(window) : nullptr;
  if (renderer == nullptr) {
    std::fprintf(stderr, "window or renderer: %s\n", SDL_GetError());
    return 1;
  }
  present(renderer);
  std::printf("first frame at %.1f ms\n", nowMs() - start);
  std::fflush(stdout);
  // Detached: it may still be reading when the process ends.
  std::thread(quitWhenInputEnds).detach();
  for (SDL_Event event; SDL_WaitEvent(&event) != 0 && event.type != SDL_QUIT;) {
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_EXPOSED) {
      present(renderer);
    }
  }
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
