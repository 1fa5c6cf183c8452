// The windowed reference of the benchmark: what any installer window costs
// at the least. It opens a 500 x 140 window with the renderer the installer
// makes (createWindowRenderer), presents an empty frame whenever events
// have been taken, and closes at a quit request (SIGTERM) or when standard
// input ends. It prints when its first frame was presented, in ms since it
// started.

#include <SDL.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "ui/native/native_window.h"

namespace {

double nowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

bool inputEnded() {
  pollfd input = {STDIN_FILENO, POLLIN, 0};
  if (poll(&input, 1, 0) <= 0) return false;
  char byte;
  return read(STDIN_FILENO, &byte, 1) <= 0;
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
  bool first = true;
  for (bool running = true; running;) {
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) running = running && event.type != SDL_QUIT;
    running = running && !inputEnded();
    SDL_SetRenderDrawColor(renderer, 240, 240, 240, 255);
    SDL_RenderClear(renderer);
    SDL_RenderPresent(renderer);
    if (first) {
      std::printf("first frame at %.1f ms\n", nowMs() - start);
      std::fflush(stdout);
      first = false;
    }
    SDL_Delay(10);
  }
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
