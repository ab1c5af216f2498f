// Turns at a busy lock: a thread that announced itself gets the lock
// before its holder takes it back, and with nobody announced the holder
// keeps it without a pause.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/lock_turns.h"
#include "core/mutex.h"

namespace {

class LockTurnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved = lock_bypass;
        lock_bypass = false;
    }
    void TearDown() override { lock_bypass = saved; }
    bool saved = true;
};

// Waits (bounded) until a thread waits in lock().
bool someone_waits(const lock_turns& turns) {
    for (int i = 0; i < 5000; i++) {
        if (turns.waiting() > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace

// Round after round a thread comes to the lock while the holder works; each
// time the holder's turn lets it in before the holder goes on. A plain
// release and retake would mostly keep the lock (an ordinary mutex is not
// fair), so the waiter would often find its turn not yet taken.
TEST_F(LockTurnsTest, AnAnnouncedThreadHasTheLockBeforeTheHolderTakesItBack) {
    for (mutex::inheritance kind : {mutex::no_priority_inheritance, mutex::priority_inheritance}) {
        SCOPED_TRACE(kind == mutex::priority_inheritance ? "priority inheritance" : "plain");
        mutex m(kind);
        lock_turns turns(m);
        const int rounds = 50;
        int last_turn = 0;   // written under m
        m.lock();
        for (int round = 1; round <= rounds; round++) {
            std::thread waiter([&, round] {
                turns.lock();
                last_turn = round;
                m.unlock();
            });
            ASSERT_TRUE(someone_waits(turns));
            // A bound far above any scheduling delay: only a missing turn
            // could reach it.
            EXPECT_TRUE(turns.give_turn(2000000));
            EXPECT_TRUE(m.held_by_this_thread());
            EXPECT_EQ(last_turn, round);
            m.unlock();
            waiter.join();
            m.lock();
        }
        m.unlock();
        EXPECT_EQ(turns.turns_given(), (unsigned)rounds);
        EXPECT_EQ(turns.turns_timed_out(), 0u);
        EXPECT_EQ(turns.waiting(), 0);
    }
}

// Nobody announced: the holder neither lets go nor waits, however often it
// offers a turn, and the lock stays its own.
TEST_F(LockTurnsTest, WithNobodyWaitingATurnIsNoPause) {
    mutex m(mutex::priority_inheritance);
    lock_turns turns(m);
    m.lock();
    for (int i = 0; i < 1000; i++) EXPECT_FALSE(turns.give_turn(5000));
    EXPECT_TRUE(m.held_by_this_thread());
    EXPECT_EQ(m.entry_count(), 1);
    m.unlock();
    EXPECT_EQ(turns.turns_given(), 0u);
    // A thread that took its turn while nobody held the lock leaves nothing
    // behind that a later offer would wait for.
    std::thread t([&] {
        turns.lock();
        m.unlock();
    });
    t.join();
    m.lock();
    EXPECT_FALSE(turns.give_turn(5000));
    m.unlock();
}

// A turn is bounded: when the thread that announced itself cannot get the
// lock (a third thread that took it first holds it), the holder takes the
// lock back once the bound has passed and the others are done.
TEST_F(LockTurnsTest, ATurnNotTakenEndsAtTheBound) {
    mutex m;
    lock_turns turns(m);
    std::atomic<bool> third_holds{false}, release_third{false};
    m.lock();
    std::thread third([&] {
        m.lock();
        third_holds = true;
        while (!release_third) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m.unlock();
    });
    // The third thread waits for the lock before the announced one does.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::thread waiter([&] {
        turns.lock();
        m.unlock();
    });
    ASSERT_TRUE(someone_waits(turns));
    std::thread releaser([&] {
        for (int i = 0; i < 5000 && !third_holds; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Long past the bound below.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        release_third = true;
    });
    EXPECT_TRUE(turns.give_turn(2000));
    EXPECT_TRUE(m.held_by_this_thread());
    m.unlock();
    third.join();
    waiter.join();
    releaser.join();
    EXPECT_EQ(turns.turns_given(), 1u);
    EXPECT_EQ(turns.turns_timed_out(), 1u);
}
