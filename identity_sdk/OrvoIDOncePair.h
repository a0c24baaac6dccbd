#pragma once

#include <mutex>
#include <utility>

#include "identity_sdk/OrvoIDAuthentication.h"

// A success and a failure block of which at most one runs, at most once: whichever outcome comes
// first takes both blocks, and every later outcome finds none. Safe to report from any thread.
class OrvoIDOncePair {
 public:
  OrvoIDOncePair(OrvoIDAuthentication::FinishedBlock finished,
                 OrvoIDAuthentication::FailedBlock failed)
      : finished_(std::move(finished)), failed_(std::move(failed)) {}

  void finish() {
    auto [finished, failed] = take();
    if (finished) finished();
  }
  void fail(const nlohmann::json& result) {
    auto [finished, failed] = take();
    if (failed) failed(result);
  }

 private:
  std::pair<OrvoIDAuthentication::FinishedBlock, OrvoIDAuthentication::FailedBlock> take() {
    std::lock_guard lock(mutex_);
    std::pair pair(std::move(finished_), std::move(failed_));
    finished_ = nullptr;
    failed_ = nullptr;
    return pair;
  }

  std::mutex mutex_;
  OrvoIDAuthentication::FinishedBlock finished_;
  OrvoIDAuthentication::FailedBlock failed_;
};
