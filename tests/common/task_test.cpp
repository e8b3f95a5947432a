#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/event.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "support/coro.hpp"
#include "support/coro_test.hpp"

namespace asio = boost::asio;

namespace sc2v {
namespace {

asio::awaitable<Result<void>> succeed()
{
    co_return Result<void>{};
}
asio::awaitable<Result<void>> fail_with(std::string message)
{
    co_return fail(std::move(message));
}
asio::awaitable<Result<void>> throw_inside()
{
    throw std::runtime_error("boom");
    co_return Result<void>{};
}
asio::awaitable<Result<void>> sleep_forever()
{
    asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    co_await timer.async_wait(asio::use_awaitable);
    co_return Result<void>{};
}

// Tasks watched from a context of the test's own.
class TaskHandleTest : public test::CoroTest {};

TEST_F(TaskHandleTest, ReportsEachKindOfEnd)
{
    asio::thread_pool workers(2);

    auto ok = run(test::outcome_of(spawn_task(workers.get_executor(), succeed())));
    EXPECT_TRUE(ok.is_success());

    auto failed = run(test::outcome_of(spawn_task(workers.get_executor(), fail_with("lost"))));
    ASSERT_FALSE(failed.is_success());
    ASSERT_FALSE(failed.is_abnormal());
    EXPECT_EQ(failed.error().message(), "lost");

    auto crashed = run(test::outcome_of(spawn_task(workers.get_executor(), throw_inside())));
    EXPECT_TRUE(crashed.is_abnormal());
    EXPECT_NE(crashed.abnormal_reason().find("boom"), std::string::npos);
}

TEST(TaskHandle, RuntimeShutdownCancelsTasksStillRunning)
{
    std::optional<TaskHandle> handle;
    {
        auto runtime = Runtime::create(2);
        ASSERT_TRUE(runtime);
        handle.emplace(spawn_task((*runtime)->worker_executor(), sleep_forever()));
        EXPECT_FALSE(handle->done());
    }
    ASSERT_TRUE(handle->done());
    EXPECT_TRUE(handle->outcome()->is_abnormal());
}

TEST(TaskHandle, ReleasingTheHandleLeavesTheTaskRunning)
{
    asio::io_context main;
    asio::thread_pool workers(1);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto task = [](std::shared_ptr<std::atomic<bool>> flag) -> asio::awaitable<Result<void>> {
        co_await test::pause(std::chrono::milliseconds(50));
        *flag = true;
        co_return Result<void>{};
    };
    {
        auto released = spawn_task(workers.get_executor(), task(finished));
    }
    workers.join();
    EXPECT_TRUE(*finished);
}

TEST_F(TaskHandleTest, TellsEveryWatchOfTheEndOnceWhetherItCameBeforeOrAfter)
{
    std::optional<asio::thread_pool> workers(std::in_place, 2);
    std::atomic<int> told = 0;
    auto count = [&told] { ++told; };

    auto ended = spawn_task(workers->get_executor(), succeed());
    run(test::outcome_of(ended));
    auto at_once = ended.on_end(count);
    EXPECT_EQ(told, 1) << "at once for a task that has ended";

    // Two watches from before its end, which may come before or after them: each told once.
    auto ending = spawn_task(workers->get_executor(), fail_with("lost"));
    auto first = ending.on_end(count);
    auto second = ending.on_end(count);
    for (int i = 0; i < 2000 && told < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(told, 3) << "from the task's thread when it ends";

    auto running = spawn_task(workers->get_executor(), sleep_forever());
    auto kept = running.on_end(count);
    auto removed = running.on_end(count);
    removed.reset();
    workers.reset();
    EXPECT_TRUE(running.done()) << "dropped with the workers";
    EXPECT_EQ(told, 4) << "the watch kept is told, the removed one is not";
}

asio::awaitable<void> wait_and_count(const Event& event, std::atomic<int>& woken)
{
    co_await event.wait();
    if (event.is_set())
        ++woken;
}

class EventTest : public test::CoroTest {};

TEST_F(EventTest, AnyNumberWaitAtOnceAndACancelledWaitEndsAlone)
{
    Event event;
    std::atomic<int> woken = 0;
    int ended = 0;
    auto count_end = [&ended](const std::exception_ptr&) { ++ended; };
    asio::cancellation_signal cancel;
    asio::co_spawn(ctx_, wait_and_count(event, woken),
                   asio::bind_cancellation_slot(cancel.slot(), count_end));
    asio::co_spawn(ctx_, wait_and_count(event, woken), count_end);
    asio::co_spawn(ctx_, wait_and_count(event, woken), count_end);
    ctx_.run_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ended, 0);

    cancel.emit(asio::cancellation_type::terminal);
    for (int i = 0; i < 100 && ended < 1; ++i)
        ctx_.run_one_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(woken, 0) << "the cancelled wait ended alone, before the event";

    std::thread([&event] { EXPECT_TRUE(event.set()); }).join();
    for (int i = 0; i < 100 && ended < 3; ++i)
        ctx_.run_one_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ended, 3);
    EXPECT_EQ(woken, 2);
    EXPECT_FALSE(event.set()) << "it happens once";
}

TEST(Runtime, OneWorkerRunsEveryTaskOnTheSameThread)
{
    auto runtime = Runtime::create();
    ASSERT_TRUE(runtime);
    auto& rt = **runtime;
    auto record = [](std::thread::id& where) -> asio::awaitable<Result<void>> {
        where = std::this_thread::get_id();
        co_return Result<void>{};
    };
    // Whether the task succeeded, once it has ended: a value that `block_on` can carry.
    auto succeeded = [](TaskHandle handle) -> asio::awaitable<bool> {
        co_return (co_await test::outcome_of(std::move(handle))).is_success();
    };
    std::thread::id first, second;
    EXPECT_TRUE(rt.block_on(succeeded(spawn_task(rt.worker_executor(), record(first)))));
    EXPECT_TRUE(rt.block_on(succeeded(spawn_task(rt.worker_executor(), record(second)))));
    EXPECT_EQ(first, second);
    EXPECT_NE(first, std::this_thread::get_id());
}

TEST(Runtime, BlockingJobsRunOffTheCallersThread)
{
    auto runtime = Runtime::create(1);
    ASSERT_TRUE(runtime);
    auto& rt = **runtime;
    auto caller = std::this_thread::get_id();
    auto job_thread =
        rt.block_on(run_blocking(rt.blocking_executor(), [] { return std::this_thread::get_id(); }));
    EXPECT_NE(job_thread, caller);

    // The job owns what it captures, and gives it up once.
    auto text = rt.block_on(
        run_blocking(rt.blocking_executor(), [owned = std::string(100, 'x')] { return owned + "!"; }));
    EXPECT_EQ(text.size(), 101u);
}

}  // namespace
}  // namespace sc2v
