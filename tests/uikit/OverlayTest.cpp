#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/hud/ProgressOverlay.h"

namespace platform {
namespace {

class OverlayTest : public ::testing::Test {
 protected:
  void TearDown() override { ProgressOverlay::reset(); }
};

TEST_F(OverlayTest, ShowAndDismissAreIdempotentAndCounted) {
  EXPECT_FALSE(ProgressOverlay::isVisible());
  ProgressOverlay::dismiss();
  ProgressOverlay::show();
  ProgressOverlay::show();
  EXPECT_TRUE(ProgressOverlay::isVisible());
  EXPECT_EQ(ProgressOverlay::timesShown(), 1u);
  ProgressOverlay::dismiss();
  EXPECT_FALSE(ProgressOverlay::isVisible());
  ProgressOverlay::show();
  EXPECT_EQ(ProgressOverlay::timesShown(), 2u);
}

TEST_F(OverlayTest, TheMaskInForceIsTheDefaultAtTheTimeOfShowing) {
  using M = ProgressOverlayMaskType;
  struct Case {
    M mask;
    bool dims, blocks;
  } cases[] = {{M::None, false, false},
               {M::Clear, false, true},
               {M::Black, true, true},
               {M::Gradient, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mask));
    ProgressOverlay::setDefaultMaskType(c.mask);
    ProgressOverlay::show();
    // A later change of the default does not touch the overlay already on screen.
    ProgressOverlay::setDefaultMaskType(c.mask == M::None ? M::Gradient : M::None);
    auto state = ProgressOverlay::state();
    EXPECT_TRUE(state.visible);
    EXPECT_EQ(state.mask, c.mask);
    EXPECT_EQ(state.dimsScreen, c.dims);
    EXPECT_EQ(state.blocksTouches, c.blocks);
    ProgressOverlay::dismiss();
    EXPECT_FALSE(ProgressOverlay::state().blocksTouches);
  }
}

// Many threads show and dismiss at once (a data race here is what the sanitizers look for); as
// every thread ends with a dismissal, the overlay ends hidden.
TEST_F(OverlayTest, ManyThreadsMayShowAndDismissAtOnce) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 500; ++i) {
        ProgressOverlay::show();
        ProgressOverlay::state();
        ProgressOverlay::dismiss();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(ProgressOverlay::isVisible());
  EXPECT_GE(ProgressOverlay::timesShown(), 1u);
}

}  // namespace
}  // namespace platform
