#pragma once

namespace veltra {

// Keeps the HTTP library's process-wide state set up for its lifetime. That
// set-up may not run while other threads run (it sets up the TLS library
// too), so the process makes one on its main thread before it starts any
// other, and every HttpClient made meanwhile finds the library ready.
// Throws "Failed to initialize curl: " + the library's text.
class NetworkLibrary {
 public:
  NetworkLibrary();
  ~NetworkLibrary();
  NetworkLibrary(const NetworkLibrary&) = delete;
  NetworkLibrary& operator=(const NetworkLibrary&) = delete;
};

}  // namespace veltra
