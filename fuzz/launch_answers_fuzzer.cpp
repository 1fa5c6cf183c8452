// Feeds each input as the body of every launch service answer (registration,
// version information, messages), with a success and a failure status, and
// checks that every outcome is a value or a failure behind the operation's
// prefix, never a crash; an error body's message always wins.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/agent_registration.h"
#include "service/json_exchange.h"
#include "service/launch_messages.h"
#include "service/version_info.h"

namespace veltra {

namespace {

[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "INVARIANT BROKEN: %s\n", what.c_str());
  std::abort();
}

// What the error body rule promises, read from an answer parsed on its own.
bool errorMessageOf(const std::string& body, std::string& message) {
  // No callback: the depth is not this check's business, and the library's
  // parser itself does not recurse.
  const nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
  if (!value.is_object()) return false;
  const auto error = value.find("error");
  if (error == value.end() || !error->is_object()) return false;
  const auto text = error->find("message");
  if (text == error->end() || !text->is_string()) return false;
  message = text->get<std::string>();
  return true;
}

template <class Conversion>
void answer(const std::string& prefix, std::int64_t status, const std::string& body,
            Conversion conversion) {
  try {
    withFailurePrefix(prefix, [&] { return conversion(readAnswer(status, body)); });
    if (status != 200) broken("a failure status was accepted");
  } catch (const std::runtime_error& failure) {
    const std::string text = failure.what();
    if (text.rfind(prefix, 0) != 0) broken("failure without its prefix: " + text);
  }
}

// A parsed answer prints and parses back to the same value.
void checkRoundTrip(const std::string& body) {
  nlohmann::json value;
  try {
    value = readAnswer(200, body);
  } catch (const std::exception&) {
    return;
  }
  if (value.is_discarded()) return;
  std::string printed;
  try {
    printed = value.dump();
  } catch (const nlohmann::json::type_error&) {
    return;  // invalid UTF-8 inside a string cannot be printed
  }
  if (readAnswer(200, printed) != value) broken("answer does not print back to itself");
}

}  // namespace

}  // namespace veltra

using namespace veltra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  std::string message;
  // Parsing without a depth limit is safe only for shallow inputs; the
  // error body check applies to those.
  const bool shallow = size < 2048;
  const bool hasMessage = shallow && errorMessageOf(body, message);
  for (const std::int64_t status : {200, 503}) {
    answer("Agent registration failed: ", status, body, agentRegistrationFromAnswer);
    answer("Failed to get version download url: ", status, body, versionInfoFromAnswer);
    answer("Failed to get launch messages: ", status, body, launchMessagesFromAnswer);
    if (hasMessage) {
      try {
        readAnswer(status, body);
        broken("an error body was not raised");
      } catch (const std::runtime_error& failure) {
        if (failure.what() != message)
          broken("error body raised as " + std::string(failure.what()));
      }
    }
  }
  checkRoundTrip(body);
  return 0;
}
