#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "sys/stop.h"

using namespace std::chrono_literals;

// An HTTP call that ends just as the stop comes must not return while the stop still runs its
// callback, which points into the call's own frame; nor may a second Stop, after which the owner
// destroys the context.
TEST(StopContext, ForgetAndASecondStopWaitForARunningCallback) {
  sys::StopContext stop;
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> forgotten = false, stoppedAgain = false;
  const size_t id = stop.OnStop([&] {
    entered.set_value();
    released.wait();
  });
  std::thread stopper([&] { stop.Stop(); });
  entered.get_future().wait();
  std::thread caller([&] {
    stop.Forget(id);
    forgotten = true;
  });
  std::thread owner([&] {
    stop.Stop();
    stoppedAgain = true;
  });
  // Time for either to return too early, were it to.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(forgotten);
  EXPECT_FALSE(stoppedAgain);
  release.set_value();
  caller.join();
  owner.join();
  stopper.join();
  EXPECT_TRUE(forgotten);
  EXPECT_TRUE(stoppedAgain);
}
