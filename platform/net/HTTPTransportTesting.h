#pragma once

#include <functional>

namespace platform {

// For tests of HTTPTransport::stop() only. `step` runs on the transport's worker thread at the end
// of its life, twice: as its work is over but before it counts as ended (`ended` false), and after
// it counts as ended, just before the thread exits (`ended` true). It may block there to hold the
// worker at either point. Set it before the stop it is meant for; it stays set.
void setHTTPWorkerEndStep(std::function<void(bool ended)> step);

}  // namespace platform
