#pragma once

#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>

namespace veltra {

// Failure capture for every test: what an action threw, in words, so that a
// test compares whole texts and a mismatch explains itself.
//
//   expectFailure([&] { config.read(platform, dir); }, "Failed to read ...");
//   expectFailure<HookFailure>([&] { get(client, "/"); }, "Aborted");
//   EXPECT_EQ(failureOf([&] { extract(); }), kNoFailure);
//
// Expected is the type the action must throw (std::exception: any standard
// exception); a type derived from it counts as it.

// What failureOf gives when the action returned normally.
constexpr char kNoFailure[] = "no failure";

namespace expect_failure_detail {

inline std::string typeName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> readable(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && readable ? readable.get() : type.name();
}

// Runs `action`; hands an Expected it throws to `caught` and returns its
// answer, or describes what happened instead.
template <class Expected, class Action, class Caught>
std::string outcome(Action& action, Caught caught) {
  static_assert(std::is_base_of<std::exception, Expected>::value,
                "failures are standard exceptions");
  try {
    action();
  } catch (const std::exception& failure) {
    if constexpr (std::is_same<Expected, std::exception>::value) {
      return caught(failure);
    } else {
      if (const auto* expected = dynamic_cast<const Expected*>(&failure)) return caught(*expected);
      return "unexpected " + typeName(typeid(failure)) + " instead of " +
             typeName(typeid(Expected)) + ": " + failure.what();
    }
  } catch (...) {
    return "a failure that is no standard exception";
  }
  return kNoFailure;
}

}  // namespace expect_failure_detail

// The text of the Expected that `action` throws; kNoFailure when it returns,
// "unexpected <type> instead of <Expected>: <text>" when it throws something
// else.
template <class Expected = std::exception, class Action>
std::string failureOf(Action&& action) {
  return expect_failure_detail::outcome<Expected>(
      action, [](const Expected& failure) { return std::string(failure.what()); });
}

// Expects `action` to throw an Expected whose text is exactly `message`: the
// texts are what a user reads, so they are compared whole.
template <class Expected = std::exception, class Action>
void expectFailure(Action&& action, const std::string& message) {
  EXPECT_EQ(failureOf<Expected>(action), message);
}

// Expects `action` to throw an Expected and hands it to `check`, for what
// its text does not show (an error code, an id).
template <class Expected, class Action, class Check>
void expectFailureThat(Action&& action, Check&& check) {
  bool caught = false;
  const std::string seen =
      expect_failure_detail::outcome<Expected>(action, [&](const Expected& failure) {
        caught = true;
        check(failure);
        return std::string();
      });
  EXPECT_TRUE(caught) << seen;
}

}  // namespace veltra
