#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "platform/script/LaunchScreen.h"
#include "platform/script/ScriptBridge.h"
#include "tests/support/TestEnvironment.h"

// Runs a bundle written by the test and reads what it logs.
class ScriptFixture : public ::testing::Test {
 protected:
  void SetUp() override { platform::LaunchScreenHolder::reset(); }
  void TearDown() override {
    bridge_.reset();
    platform::LaunchScreenHolder::reset();
  }

  std::string writeBundle(const std::string& source, const std::string& name = "main.jsbundle") {
    std::string path = dir_.path() + "/" + name;
    std::ofstream(path, std::ios::binary) << source;
    return path;
  }

  // Starts a bridge on the bundle (app "Test"); the app's source goes into the function body.
  platform::ScriptBridge& run(const std::string& appBody, const std::string& prologue = "") {
    return start(writeBundle(prologue +
                             "\nAppRegistry.registerComponent('Test', () => (props) => {\n" +
                             appBody + "\n});\n"));
  }
  platform::ScriptBridge& start(const std::string& location,
                                nlohmann::json props = nlohmann::json::object()) {
    bridge_ = std::make_unique<platform::ScriptBridge>(location, "Test", std::move(props),
                                                       nlohmann::json::object());
    return *bridge_;
  }

  // Waits (a few seconds at most) for a console line that starts with `prefix`; returns it.
  std::string waitForLine(const std::string& prefix, double timeout = 5) {
    std::string found;
    platform::RunLoop::main().runUntil(
        [&] {
          for (const auto& line : console_.lines()) {
            if (line.rfind(prefix, 0) == 0) {
              found = line;
              return true;
            }
          }
          return false;
        },
        timeout);
    return found;
  }
  // Lines that start with `prefix`, in order.
  std::vector<std::string> linesWith(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& line : console_.lines())
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
  }
  // The JSON after "<prefix> " in the first such line, waiting for it.
  nlohmann::json waitForJSON(const std::string& prefix) {
    std::string line = waitForLine(prefix + " ");
    if (line.empty()) return nlohmann::json::parse("\"<no line " + prefix + ">\"");
    auto j = nlohmann::json::parse(line.substr(prefix.size() + 1), nullptr, false);
    return j;
  }

  // Shows the launch screen from a task of the main loop, as the launch does; showReturned_ turns
  // true once show() came back.
  void dispatchShow() {
    showReturned_ = false;
    platform::RunLoop::main().post([this] {
      platform::LaunchScreenHolder::show();
      showReturned_ = true;
    });
  }

  bool showReturned_ = false;
  testsupport::TempDir dir_;
  platform::ConsoleCapture console_{true};
  std::unique_ptr<platform::ScriptBridge> bridge_;
};
