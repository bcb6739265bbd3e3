// Several processes share one profile file: each write must survive the
// others' and a process killed at any moment.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "platform/profile/IniDocument.h"
#include "platform/profile/ProfileStore.h"
#include "testkit/TempDirectory.h"

namespace {
// Long enough for a cut to show, and different for each index: 27 gives 200 times 'b', then "
// #27". A value mixed from two writes would not compare equal.
std::string Payload(size_t i) {
    return std::string(200, static_cast<char>('a' + i % 26)) + " #" + std::to_string(i);
}

// Runs body in a child process; returns its process id.
template <class Body>
pid_t Spawn(Body body) {
    // A failed fork returns -1 to the caller, which the tests assert against. The child leaves
    // through _exit, so it does not run the parent's exit handlers or flush its copied output
    // buffers.
    const pid_t pid = fork();
    if (pid == 0) {
        const int status = body();
        _exit(status);
    }
    return pid;
}

// Follows the shell's convention: the exit status, or 128 plus the signal number, so SIGKILL gives
// 137. -1 means that the wait itself failed.
int ExitCode(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(ProfileConcurrency, TwoProcessesWritingAtOnceLoseNothing) {
    TempDirectory dir;
    const std::string path = dir.File("registry.ini");
    constexpr int kValues = 1000;
    // A starting gate: the children block in read until the last write end is closed. Each child
    // must therefore close its inherited copy first, or it would hold the gate shut itself.
    int start[2];
    ASSERT_EQ(pipe(start), 0);

    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
        writers[w] = Spawn([&, w] {
            close(start[1]);
            char go;
            if (read(start[0], &go, 1) < 0) return 2;  // returns 0 at the release
            // Opened after the fork, so the two processes share the file but no store object.
            CProfileStore store(path);
            for (int i = 0; i < kValues; ++i) {
                const std::string name = "w" + std::to_string(w) + "-" + std::to_string(i);
                // The two spellings must land in one section, and text and integers alternate to
                // mix long and short entries.
                const bool ok = i % 2 ? store.WriteInteger("shared", name, i)
                                      : store.WriteText("Shared", name, Payload(i));
                if (!ok) return 1;
            }
            return 0;
        });
        ASSERT_GT(writers[w], 0);
    }
    close(start[0]);
    close(start[1]);  // both start now
    EXPECT_EQ(ExitCode(writers[0]), 0);
    EXPECT_EQ(ExitCode(writers[1]), 0);

    std::string error;
    // The strict reader, so a single torn line fails the test.
    auto doc = CIniDocument::Parse(TempDirectory::Contents(path), &error);
    ASSERT_TRUE(doc) << error;
    EXPECT_EQ(doc->Names("shared").size(), 2u * kValues);
    for (int w = 0; w < 2; ++w) {
        for (int i = 0; i < kValues; ++i) {
            const std::string name = "w" + std::to_string(w) + "-" + std::to_string(i);
            auto value = doc->Get("shared", name);
            ASSERT_TRUE(value) << name;
            if (i % 2)
                EXPECT_EQ(value->integer, i) << name;
            else
                EXPECT_EQ(value->text, Payload(i)) << name;
        }
    }
}

TEST(ProfileConcurrency, ThreadsOfOneProcessWritingAtOnceLoseNothing) {
    TempDirectory dir;
    const std::string path = dir.File("registry.ini");
    constexpr int kThreads = 4, kValues = 100;
    std::vector<std::thread> threads;
    // Atomic because four threads may count at once.
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread has its own store object, so a lock held per object would not keep the
            // writes apart.
            CProfileStore store(path);
            for (int i = 0; i < kValues; ++i)
                if (!store.WriteInteger("threads",
                                        "t" + std::to_string(t) + "-" + std::to_string(i), i))
                    ++failures;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(CProfileStore(path).Names("threads").size(), static_cast<size_t>(kThreads * kValues));
}

TEST(ProfileConcurrency, AWriterKilledAtAnyMomentLeavesAWholeFile) {
    TempDirectory dir;
    const std::string path = dir.File("registry.ini");
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    // Names the seed in failure messages, so the same delays can be drawn again.
    SCOPED_TRACE("seed " + std::to_string(seed));

    size_t previous = 0;
    int killedWithTemporary = 0;
    for (int round = 0; round < 25; ++round) {
        const pid_t writer = Spawn([&] {
            CProfileStore store(path);
            // Goes on from the count already stored, which keeps the numbering unbroken across
            // rounds. The limit is far beyond what one round can reach, so the writer is still
            // busy when it is killed.
            for (size_t i = store.Names("kill").size(); i < 1000000; ++i)
                if (!store.WriteText("kill", "k" + std::to_string(i), Payload(i))) return 1;
            return 0;
        });
        ASSERT_GT(writer, 0);
        // 2 to 32 milliseconds, so the kill can land at different steps of a write.
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 30000));
        kill(writer, SIGKILL);
        // Anything but 137 means that the writer ended by itself, for example with 1 after a
        // failed write.
        EXPECT_EQ(ExitCode(writer), 128 + SIGKILL);
        // Counted but not asserted, since it depends on timing whether a kill hits a write in
        // progress.
        killedWithTemporary += access((path + ".tmp").c_str(), F_OK) == 0;

        std::string error;
        auto doc = CIniDocument::Parse(TempDirectory::Contents(path), &error);
        ASSERT_TRUE(doc) << "round " << round << ": " << error;
        // Each write adds the next value, so a whole file holds k0..k(n-1).
        const auto names = doc->Names("kill");
        // Values written in earlier rounds must still be there.
        ASSERT_GE(names.size(), previous) << "round " << round;
        for (size_t i = 0; i < names.size(); ++i) {
            ASSERT_EQ(names[i], "k" + std::to_string(i));
            ASSERT_EQ(doc->Get("kill", names[i])->text, Payload(i));
        }
        previous = names.size();
    }
    // Without this the test would also pass if no writer had stored a value before its kill.
    EXPECT_GT(previous, 0u);
    std::printf("%zu values written; %d of 25 kills left a half-written temporary file\n", previous,
                killedWithTemporary);
}
}  // namespace
