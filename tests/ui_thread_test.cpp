// The thread that owns windows: tasks from any thread run on it in their order, until Quit.
#include <gtest/gtest.h>

#include <future>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "desktop/ui_thread.h"

TEST(UIThread, RunsTasksFromEveryThreadOnItsOwnInTheirOrder) {
  auto ui = desktop::UIThread::Create();
  ASSERT_TRUE(ui) << ui.error().message();
  const std::thread::id owner = std::this_thread::get_id();
  constexpr int kThreads = 4, kEach = 200;
  // Written by the tasks only, so only on the owning thread.
  std::vector<std::vector<int>> seen(kThreads);
  std::vector<std::string> order;
  bool elsewhere = false;

  std::promise<void> followUpRan;
  ASSERT_TRUE(ui->Post([&] {
    order.push_back("first");
    // A task may queue more; it runs after what was queued before it.
    ui->Post([&] {
      order.push_back("queued by a task");
      followUpRan.set_value();
    });
  }));
  ASSERT_TRUE(ui->Post([] { throw std::runtime_error("a failing task"); }));
  ASSERT_TRUE(ui->Post([&] { order.push_back("after the failure"); }));
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        ui->Post([&, t, i] {
          seen[t].push_back(i);
          if (std::this_thread::get_id() != owner) elsewhere = true;
        });
    });
  // Quit from another thread, once everything is queued.
  std::thread quitter([&] {
    for (std::thread& p : posters) p.join();
    followUpRan.get_future().wait();
    ui->Quit();
  });
  ui->Run();
  quitter.join();

  std::vector<int> all(kEach);
  std::iota(all.begin(), all.end(), 0);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t], all) << "thread " << t;
  EXPECT_FALSE(elsewhere);
  EXPECT_EQ(order, (std::vector<std::string>{"first", "after the failure", "queued by a task"}));
}

// Quit is queued like a task: what came before it runs, what comes after is refused, and a Quit
// that comes before the loop starts, or from a task, ends it all the same.
TEST(UIThread, QuitEndsTheLoopAfterTheTasksBeforeIt) {
  for (bool fromTask : {false, true}) {
    SCOPED_TRACE(fromTask ? "from a task" : "before the loop");
    auto ui = desktop::UIThread::Create();
    ASSERT_TRUE(ui) << ui.error().message();
    std::vector<std::string> ran;
    ASSERT_TRUE(ui->Post([&] { ran.push_back("before"); }));
    if (fromTask) {
      ASSERT_TRUE(ui->Post([&] {
        ui->Quit();
        ran.push_back(ui->Post([&] { ran.push_back("after"); }) ? "posted" : "refused");
      }));
    } else {
      ui->Quit();
      EXPECT_FALSE(ui->Post([&] { ran.push_back("after"); }));
    }
    ui->Run();
    const std::vector<std::string> expected = fromTask
                                                  ? std::vector<std::string>{"before", "refused"}
                                                  : std::vector<std::string>{"before"};
    EXPECT_EQ(ran, expected);
    EXPECT_FALSE(ui->Post([] {}));
  }
}
